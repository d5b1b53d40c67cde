// Runs a test body as a process of a fresh board and collects what it wrote.
#include <memory>

#include "platform/internal.h"

namespace ose {

namespace {

std::string slurp(std::FILE* f) {
    std::string text;
    if (f == nullptr) return text;
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
}

}  // namespace

HarnessResult run_process(std::function<void()> body, HarnessOptions options) {
    HarnessResult result{BoardEnd::idle, false, {}, {}, {}};
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    {
        Board board(options.board);
        Kernel& k = board.add_kernel(options.kernel);
        if (options.setup) options.setup(k);
        auto finished = std::make_shared<bool>(false);
        PROCESS pid = k.spawn(
            "test",
            [body = std::move(body), finished] {
                body();
                *finished = true;
            },
            options.priority);
        k.set_streams(pid, nullptr, out, err);
        result.end = board.run_until([finished] { return *finished; }, options.limit_ms);
        result.body_finished = *finished;
        result.error_reports = board.error_reports();
    }  // the board ends every process that is left before we read the streams
    result.out = slurp(out);
    result.err = slurp(err);
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return result;
}

}  // namespace ose
