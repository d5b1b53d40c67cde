// Host stand-in for the NTC parser "ntcParserService": announces itself to
// "ose_ns", so that the load module's VUDE finds it and puts its NTC files
// online, then asks VUDE for the list. Its shell command shows the files at
// the prompt:
//   ntc list        the files, with their lengths
//   ntc cat NAME    the bytes of one file, read through the NTC client
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace peers {

struct NtcEntry {
    std::string name;
    std::uint32_t length = 0;
    bool operator==(const NtcEntry&) const = default;
};

// What a parser learned, for the host and tests.
class NtcParserState {
  public:
    // The last complete list VUDE sent, empty until one came.
    std::vector<NtcEntry> list() const;
    bool complete() const;
    // The "ARGV" text and slot of the answers.
    std::string lm_text() const;
    std::uint32_t slot() const;

    void set(std::vector<NtcEntry> list, std::string lm_text, std::uint32_t slot);
    void clear();

  private:
    mutable std::mutex m_;
    std::vector<NtcEntry> list_;
    bool complete_ = false;
    std::string lm_text_;
    std::uint32_t slot_ = 0;
};

struct NtcParser {
    ose::PROCESS pid = 0;
    std::shared_ptr<NtcParserState> state;
};

// Name of the NTC server the parser and its commands read from.
inline constexpr const char* kNtcServerName = "vude";

// Spawns "ntcParserService" on `kernel`, announced as
// "ntcParserService-<system>" (system: the kernel's system name unless
// given), and registers the shell command "ntc".
NtcParser start_ntc_parser(ose::Kernel& kernel, ose::OSPRIORITY priority = 10,
                           const std::string& system = "");

// The shell command "ntc" (argc, argv as the shell passes them).
int ntc_command(int argc, char** argv);

}  // namespace peers
