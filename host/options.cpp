// Command-line options of modpak.
#include "host/run.h"

namespace host {

void print_usage(std::FILE* to) {
    std::fputs(
        "usage: modpak [--ftl0 DIR] [--arg WORD]... [--event-log FILE] [--debug-log FILE]\n"
        "              [--board FILE] [--mgmt-db FILE] [--virtual-clock] [--no-PEER] [--help]\n"
        "\n"
        "Boots a board with DIR (default ./ftl0) as the flash volume /ftl0, loads the\n"
        "modpak load module and runs it to its end. Without --arg it compresses every\n"
        "executable listed by the TOC files in DIR/dist and exits 0 only when all of\n"
        "them were done; with --arg it offers the shell commands gzip, gunzip and\n"
        "zip_lms at a prompt (\"help\" lists them, \"exit\" or end of input ends).\n"
        "\n"
        "  --event-log FILE  write eventMgrService's event log to FILE as events arrive\n"
        "                    (with a labelled note of the core's events if none did)\n"
        "  --debug-log FILE  write the board's debug log to FILE\n"
        "  --board FILE      board description for platProc (\"key value\" lines)\n"
        "  --mgmt-db FILE    keep the management broker's rows in the database FILE\n"
        "                    (created when missing; default: in memory)\n"
        "  --virtual-clock   run on a virtual clock (waits take no real time)\n"
        "  --no-PEER         leave a peer out: ose_ns, ose_mms, mms_cleanup, ose_fss,\n"
        "                    platProc, appMgr, sysLogger, eventMgrService,\n"
        "                    ntcParserService, VARIzovov\n",
        to);
}

bool parse_options(const std::vector<std::string>& argv, Options* out, std::string* error) {
    Options o;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        auto value = [&](std::string* dst) {
            if (i + 1 >= argv.size() || argv[i + 1].empty()) {
                *error = "option " + a + " needs a value";
                return false;
            }
            *dst = argv[++i];
            return true;
        };
        if (a == "--ftl0") {
            if (!value(&o.ftl0)) return false;
        } else if (a == "--arg") {
            std::string w;
            if (!value(&w)) return false;
            o.args.push_back(w);
        } else if (a == "--event-log") {
            if (!value(&o.event_log)) return false;
        } else if (a == "--debug-log") {
            if (!value(&o.debug_log)) return false;
        } else if (a == "--board") {
            if (!value(&o.board)) return false;
        } else if (a == "--mgmt-db") {
            if (!value(&o.mgmt_db)) return false;
        } else if (a == "--virtual-clock") {
            o.virtual_clock = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a.rfind("--no-", 0) == 0) {
            if (!o.peers.disable(a.substr(5))) {
                *error = "unknown peer in " + a;
                return false;
            }
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    *out = o;
    return true;
}

}  // namespace host
