// Command-line options of modpak.
#include <getopt.h>

#include <climits>
#include <cstdlib>
#include <thread>

#include "host/run.h"
#include "modpak/modpak_main.h"

namespace host {

namespace {

// Cap on the default alone; an explicit --jobs is held to kMaxJobs instead. The usage text repeats
// the 8.
constexpr unsigned kMaxDefaultJobs = 8;
constexpr unsigned kMaxJobs = modpak::kMaxJobs;

// Codes for the long options. They start at 256, above any character getopt_long can return, so
// they cannot clash with 'j', 'v', 'h', ':' or '?'. kNoPeer stays last because the peers count up
// from it.
enum LongOnly : int {
    kFtl0 = 256,
    kArg,
    kEventLog,
    kDebugLog,
    kBoard,
    kMgmtDb,
    kIdentity,
    kVirtualClock,
    kJobs,
    kNoPeer,  // kNoPeer + index into PeerSet::kNames
};

}  // namespace

// The peer names, the default limit of 8 and the exit statuses are written out by hand here, while
// parse_options builds its --no- options from PeerSet::kNames. A change there needs one here.
void print_usage(std::FILE* to) {
    std::fputs(
        "usage: modpak [--ftl0 DIR] [--arg WORD]... [--jobs N] [--verbose]\n"
        "              [--event-log FILE] [--debug-log FILE] [--board FILE] [--mgmt-db FILE]\n"
        "              [--identity NAME] [--virtual-clock] [--no-PEER]... [--help]\n"
        "\n"
        "Boots a board with DIR (default ./ftl0) as the flash volume /ftl0, loads the\n"
        "modpak load module and runs it to its end. Without --arg it compresses every\n"
        "executable listed by the TOC files in DIR/dist and exits 0 only when all of\n"
        "them were done; with --arg it offers the shell commands gzip, gunzip and\n"
        "zip_lms at a prompt (\"help\" lists them, \"cd\" and \"pwd\" move about the\n"
        "volume, \"exit\" or end of input ends).\n"
        "\n"
        "  --ftl0 DIR        the directory that plays /ftl0\n"
        "  --arg WORD        an argument for the load module; any selects shell mode\n"
        "  -j, --jobs N      compress on N host threads (default: the cores, at most 8;\n"
        "                    1 compresses one file after the other)\n"
        "  -v, --verbose     end a batch with a summary on standard error\n"
        "  --event-log FILE  write eventMgrService's event log to FILE as events arrive\n"
        "                    (with a labelled note of the core's events if none did)\n"
        "  --debug-log FILE  write the board's debug log to FILE\n"
        "  --board FILE      board description for platProc (\"key value\" lines)\n"
        "  --mgmt-db FILE    the management broker's database (default: in memory)\n"
        "  --identity NAME   run the load module as NAME (OSE_LM_IDENTITY); appMgr\n"
        "                    seeds the event filter configuration into the database\n"
        "  --virtual-clock   run on a virtual clock (waits take no real time)\n"
        "  --no-PEER         leave a peer out: ose_ns, ose_mms, mms_cleanup, ose_fss,\n"
        "                    platProc, appMgr, sysLogger, eventMgrService,\n"
        "                    ntcParserService, VARIzovov\n"
        "  -h, --help        this text\n"
        "\n"
        "Exit status:\n"
        "  0  the batch fully succeeded (shell mode: the shell ended normally)\n"
        "  1  a TOC or a listed file could not be processed, or the volume lacks room\n"
        "  2  usage error, unusable volume or distribution directory, or a load module\n"
        "     that cannot be loaded\n"
        "  3  the load module stopped before its batch ended, or a process of it\n"
        "     ended on an error\n"
        "  4  a log file could not be created or written\n",
        to);
}

// 0 stands for no --jobs given. Four cores give 4, sixteen give 8; hardware_concurrency may return
// 0 when it cannot tell, which becomes 1.
unsigned effective_jobs(unsigned jobs) {
    if (jobs != 0) return jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : (cores < kMaxDefaultJobs ? cores : kMaxDefaultJobs);
}

// Fills a local Options and copies it to *out at the very end, so a false return leaves the
// caller's untouched and puts the reason in *error. getopt_long keeps its state in globals, so two
// threads must not parse at once.
bool parse_options(const std::vector<std::string>& argv, Options* out, std::string* error) {
    std::vector<option> longs = {
        {"ftl0", required_argument, nullptr, kFtl0},
        {"arg", required_argument, nullptr, kArg},
        {"event-log", required_argument, nullptr, kEventLog},
        {"debug-log", required_argument, nullptr, kDebugLog},
        {"board", required_argument, nullptr, kBoard},
        {"mgmt-db", required_argument, nullptr, kMgmtDb},
        {"identity", required_argument, nullptr, kIdentity},
        {"virtual-clock", no_argument, nullptr, kVirtualClock},
        {"jobs", required_argument, nullptr, 'j'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
    };
    // The names are complete before a c_str() is taken: growing the vector moves the strings and
    // would leave the option table with dangling pointers. The vector must also outlive the scan.
    std::vector<std::string> peer_options;
    for (int i = 0; PeerSet::kNames[i] != nullptr; ++i)
        peer_options.push_back(std::string("no-") + PeerSet::kNames[i]);
    for (std::size_t i = 0; i < peer_options.size(); ++i)
        longs.push_back(
            {peer_options[i].c_str(), no_argument, nullptr, kNoPeer + static_cast<int>(i)});
    // getopt_long finds the end of the table by this zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    // getopt_long takes writable char pointers and skips the first word as the program name, hence
    // the copy with "modpak" in front. The closing null is not part of the count passed below.
    std::vector<std::string> words = argv;
    words.insert(words.begin(), "modpak");
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);

    Options o;
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;
    // Refuses "--ftl0=" and an empty next word alike, which getopt_long itself would accept.
    const auto needs_value = [&](const char* name) {
        if (optarg == nullptr || *optarg == '\0') {
            *error = std::string("option ") + name + " needs a value";
            return false;
        }
        return true;
    };
    for (;;) {
        // "+" ends the scan at the first word that is no option; ":" makes a missing value come
        // back as ':' instead of '?'.
        const int c = getopt_long(static_cast<int>(args.size() - 1), args.data(), "+:j:vh",
                                  longs.data(), nullptr);
        if (c == -1) break;
        switch (c) {
            case kFtl0:
                if (!needs_value("--ftl0")) return false;
                // A copy, since optarg points into `words`, which goes when this function returns.
                o.ftl0 = optarg;
                break;
            case kArg:
                if (!needs_value("--arg")) return false;
                // Repeatable and kept in order; one is enough to make run_board choose the shell.
                o.args.push_back(optarg);
                break;
            case kEventLog:
                if (!needs_value("--event-log")) return false;
                o.event_log = optarg;
                break;
            case kDebugLog:
                if (!needs_value("--debug-log")) return false;
                o.debug_log = optarg;
                break;
            case kBoard:
                if (!needs_value("--board")) return false;
                o.board = optarg;
                break;
            case kMgmtDb:
                if (!needs_value("--mgmt-db")) return false;
                o.mgmt_db = optarg;
                break;
            case kIdentity:
                if (!needs_value("--identity")) return false;
                o.identity = optarg;
                break;
            case kVirtualClock:
                o.virtual_clock = true;
                break;
            case 'j': {
                char* end = nullptr;
                const unsigned long n = std::strtoul(optarg, &end, 10);
                // strtoul would take a sign or leading blanks, so the first character must be a
                // digit. "12x" stops at the x, and a number too big comes back as ULONG_MAX, above
                // the limit.
                if (*optarg < '0' || *optarg > '9' || *end != '\0' || n < 1 || n > kMaxJobs) {
                    *error = std::string("--jobs needs a number from 1 to ") +
                             std::to_string(kMaxJobs) + ", not \"" + optarg + "\"";
                    return false;
                }
                o.jobs = static_cast<unsigned>(n);
                break;
            }
            case 'v':
                o.verbose = true;
                break;
            case 'h':
                // Does not end the scan: a bad option after --help is still an error.
                o.help = true;
                break;
            case ':': {
                // optind has already moved past the option that lacks its value.
                const std::string opt = args[optind - 1];
                *error = "option " + opt.substr(0, opt.find('=')) + " needs a value";
                return false;
            }
            case '?': {
                // For an unknown letter optopt holds it; for an unknown long option it is 0 and
                // the word just scanned is quoted, which lets a misspelt --no- name get its own
                // message.
                const std::string opt = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                    : std::string(args[optind - 1]);
                if (opt.rfind("--no-", 0) == 0)
                    *error = "unknown peer in " + opt;
                else if (optopt == 'j')
                    *error = "option -j needs a value";
                else
                    *error = "unknown option " + opt;
                return false;
            }
            default:
                // The distance from kNoPeer is the index into kNames. left_out keeps the names for
                // the closing messages of a batch.
                if (c >= kNoPeer && c < kNoPeer + static_cast<int>(peer_options.size())) {
                    o.peers.disable(PeerSet::kNames[c - kNoPeer]);
                    o.left_out.push_back(PeerSet::kNames[c - kNoPeer]);
                    break;
                }
                *error = "unknown option";
                return false;
        }
    }
    // The scan stopped at a plain word, or "--" came before one; the program takes none.
    if (optind < static_cast<int>(args.size() - 1)) {
        *error = std::string("unexpected argument ") + args[optind];
        return false;
    }
    *out = o;
    return true;
}

}  // namespace host
