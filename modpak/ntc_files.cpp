// The image's NTC files. Each help text names the one it builds on in an
// import tag, so a parser lists that one first.
#include "modpak/ntc_files.h"

#include <cstdint>
#include <cstring>

#include "loadmod/src/core/ntc_file.h"
#include "modpak/lm_config.h"

namespace {

// The tag on the text's first line repeats the name that ntc_file gets for the shell text, which
// points on to toc.help in the same way. Changing one of these names means changing the tag that
// refers to it too.
constexpr auto kModpakHelp =
    ntc_file("modpak.help",
             "<ntc file=\"shell.help\">\n"
             "modpak - compress the load modules of a distribution\n"
             "\n"
             "  modpak --ftl0 DIR\n"
             "      Boots the load module with DIR as /ftl0, compresses\n"
             "      every executable that the TOC files in /ftl0/dist\n"
             "      list, rewrites the TOCs and tells the application\n"
             "      manager. Exits 0 only when the whole batch succeeded.\n"
             "  modpak --ftl0 DIR --arg X\n"
             "      Offers the shell commands at a prompt instead.\n");

constexpr auto kShellHelp = ntc_file("shell.help",
                                     "<ntc file=\"toc.help\">\n"
                                     "Shell commands\n"
                                     "\n"
                                     "  gzip FILE       compress FILE into FILE.gz\n"
                                     "  gunzip FILE.gz  uncompress FILE.gz into FILE\n"
                                     "  zip_lms         compress every executable the TOCs list\n"
                                     "  ntc list        list the NTC files of the load module\n"
                                     "  ntc cat NAME    show the NTC file NAME\n"
                                     "  help            list the commands\n"
                                     "  exit            leave the shell\n");

// Without an import tag, this text ends the chain that starts at modpak.help.
constexpr auto kTocHelp = ntc_file("toc.help",
                                   "TOC files\n"
                                   "\n"
                                   "Each file /ftl0/dist/*.toc lists executables below the\n"
                                   "volume, one a line, with the MD5 digest of the file:\n"
                                   "\n"
                                   "  V1.0/bin/routerd.elf: 0123456789abcdef0123456789abcdef\n"
                                   "\n"
                                   "zip_lms compresses each listed file into NAME.gz beside it,\n"
                                   "removes the uncompressed file and rewrites the line with the\n"
                                   "compressed name and its digest.\n");

// The order here is the order of the numbers in the configuration line. A text left out of this
// table gets no number there, even when an import tag names it.
const NTCFile* const kFiles[] = {
    reinterpret_cast<const NTCFile*>(&kModpakHelp),
    reinterpret_cast<const NTCFile*>(&kShellHelp),
    reinterpret_cast<const NTCFile*>(&kTocHelp),
};

}  // namespace

// Builds the line in a local buffer and copies it last, so a small `room` leaves `out` as it was.
// No NUL is added: the caller has to go by the returned length.
std::size_t modpak_ntc_files_key(char* out, std::size_t room) {
    // The image is linked so that the anchor record sits at its number; a
    // record's number is its distance from the anchor added to that.
    const auto anchor = reinterpret_cast<std::uintptr_t>(&__vude_relocation_anchor__pocdef__);
    constexpr char kKey[] = "VUDE_NTCFILES=";
    // With 64-bit addresses three records need at most 14 + 3 * 21 + 1 = 78 bytes. Nothing checks
    // this size at run time; eleven records (246 bytes) are the most that surely fit.
    char line[256];
    std::size_t n = sizeof kKey - 1;
    std::memcpy(line, kKey, n);
    for (const NTCFile* f : kFiles) {
        // Unsigned wrap-around makes this right on both sides of the anchor: for a record 64 bytes
        // below it the difference wraps, and the addition wraps back to kAnchorLinkAddr - 64.
        std::uintptr_t number = reinterpret_cast<std::uintptr_t>(f) - anchor + kAnchorLinkAddr;
        char digits[24];
        std::size_t d = 0;
        // Digits come out lowest first, 305 as 5, 0, 3, and are then copied backwards. Testing at
        // the end gives zero its one digit.
        do {
            digits[d++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (d > 0) line[n++] = digits[--d];
        line[n++] = ' ';  // every number is followed by its separator
    }
    line[n++] = '\n';
    if (n > room) return 0;
    std::memcpy(out, line, n);
    return n;
}
