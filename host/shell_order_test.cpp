// Shell mode writes the command's output, its return code and the next
// prompt in that order, even where both streams are fully buffered and end
// in one file (as "2>&1" into a pipe or a file does).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/run.h"

namespace {

TEST(ShellOrder, CommandOutputComesBeforeItsReturnCodeAndTheNextPrompt) {
    char tmpl[] = "/tmp/modpak_shell_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;

    std::FILE* in = std::tmpfile();
    std::fputs("gunzip /ftl0/missing.gz\nnosuch\nhelp\nexit\n", in);
    std::rewind(in);
    // One file, two streams sharing its offset, each with a big buffer.
    std::FILE* out = std::tmpfile();
    std::FILE* err = ::fdopen(::dup(::fileno(out)), "w");
    ASSERT_NE(err, nullptr);
    std::setvbuf(out, nullptr, _IOFBF, 1 << 16);
    std::setvbuf(err, nullptr, _IOFBF, 1 << 16);

    host::Options o;
    o.ftl0 = dir;
    o.args = {"X"};
    o.virtual_clock = true;
    EXPECT_EQ(host::run_modpak(o, in, out, err), 0);
    std::fflush(out);
    std::fflush(err);

    std::rewind(out);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    // Standard input is no terminal: no prompt comes between the lines.
    const std::string expected_start =
        "gunzip: /ftl0/missing.gz - No such file or directory\n"
        "return code 3\n"
        "nosuch: command not found\n";
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
    // The help text follows.
    EXPECT_NE(text.find("gzip       gzip <filename>", expected_start.size()), std::string::npos)
        << text;
    EXPECT_EQ(text.find("modpak> "), std::string::npos) << text;

    std::fclose(err);
    std::fclose(out);
    std::fclose(in);
    std::filesystem::remove_all(dir);
}

}  // namespace
