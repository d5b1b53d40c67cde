// modpak: the load module on a board of the host.
#include <cstdio>
#include <string>
#include <vector>

#include "host/run.h"

int main(int argc, char** argv) {
    // Whole lines reach a pipe as they are written, so that the kernel's own
    // reports on standard error fall between them, not inside a buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::vector<std::string> args(argv + 1, argv + argc);
    host::Options options;
    std::string error;
    if (!host::parse_options(args, &options, &error)) {
        std::fprintf(stderr, "modpak: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        host::print_usage(stdout);
        return 0;
    }
    return host::run_modpak(options, stdin, stdout, stderr);
}
