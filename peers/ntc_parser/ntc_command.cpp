// The shell command "ntc": runs as a process of its own, reading from the
// load module's VUDE with the NTC client.
#include <cstdio>
#include <cstring>

#include "loadmod/src/core/ntc_client.h"
#include "peers/ntc_parser/list_answer.h"
#include "peers/ntc_parser/ntc_parser.h"
#include "platform/efs.h"

namespace peers {

namespace {

constexpr ose::OSTIME kFindServerMs = 5000;
// The list may not be online yet right after start: ask a few times.
constexpr int kListAsks = 5;
constexpr ose::OSTIME kListWaitMs = 1000;
// Size of the read buffer in cat_file. It lies on the stack, so it must stay well below the
// kCommandStack given when the command is registered.
constexpr std::uint32_t kChunk = 4096;

const char* reason(int code) {
    switch (code) {
        case NTC_ESERVER_ENDED:
            return "the NTC server ended";
        case NTC_ENOMEM:
            return "no signal memory";
        case NTC_ENOTFOUND:
            return "no such NTC file or server";
        case NTC_ENOSLOT:
            return "too many NTC files open";
        case NTC_EBADF:
            return "bad descriptor";
        case NTC_ENAMETOOLONG:
            return "name too long";
        case NTC_ENEGPOS:
            return "negative position";
        default:
            return "error";
    }
}

// Returns the exit code 1, so that a caller can print and fail in one statement.
int usage(std::FILE* err) {
    std::fputs("Usage: ntc list | ntc cat <name>\n", err);
    return 1;
}

// A server that answers with no entries counts as success: nothing is printed and the result is 0.
int list_files(std::FILE* out, std::FILE* err) {
    const ose::PROCESS server = vude_timed_hunt(kNtcServerName, kFindServerMs);
    if (server == 0) {
        std::fprintf(err, "ntc: no NTC server \"%s\"\n", kNtcServerName);
        return 1;
    }
    NtcListPart list;
    bool got = false;
    // Silence costs kListWaitMs per ask, about 5 seconds for all five. An error status ends an ask
    // at once, so the next one follows without a pause.
    for (int i = 0; i < kListAsks && !got; ++i) got = fetch_ntc_list(server, kListWaitMs, &list);
    if (!got) {
        std::fputs("ntc: no NTC files are online\n", err);
        return 1;
    }
    for (const NtcEntry& e : list.entries) {
        std::fprintf(out, "%-28s %8u\n", e.name.c_str(), static_cast<unsigned>(e.length));
    }
    return 0;
}

int cat_file(const char* name, std::FILE* out, std::FILE* err) {
    // The client reports its error codes through this variable, which is declared first so that it
    // outlives the client.
    int error = 0;
    NtcClient client(&error);
    const int fd = client.open(kNtcServerName, name);
    if (fd < 0) {
        std::fprintf(err, "ntc: %s: %s\n", name, reason(error));
        return 1;
    }
    char buf[kChunk];
    int rc = 0;
    for (;;) {
        // Negative is an error, 0 the end of the file. A read may give less than asked for, so
        // just the n bytes received are written.
        const int n = client.read(fd, buf, sizeof buf);
        if (n < 0) {
            std::fprintf(err, "ntc: %s: %s\n", name, reason(error));
            rc = 1;
            break;
        }
        if (n == 0) break;
        std::fwrite(buf, 1, static_cast<std::size_t>(n), out);
    }
    // The descriptor is closed after a failed read as well. A close error is reported when no read
    // error was, which keeps it to one message and leaves `error` with the code being printed.
    if (client.close(fd) != 0 && rc == 0) {
        std::fprintf(err, "ntc: %s: %s\n", name, reason(error));
        rc = 1;
    }
    return rc;
}

}  // namespace

int ntc_command(int argc, char** argv) {
    std::FILE* out = ose::std_out();
    std::FILE* err = ose::std_err();
    // argv[0] is the command's own name, so "ntc list" has an argc of 2 and "ntc cat x" one of 3.
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) return list_files(out, err);
    if (argc == 3 && std::strcmp(argv[1], "cat") == 0) return cat_file(argv[2], out, err);
    return usage(err);
}

}  // namespace peers
