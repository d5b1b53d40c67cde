/*
 * Checks the names given to code addresses, using C library functions found through dlsym and,
 * when libdw is built in, a return address inside this very source. Expected text is matched in
 * part where symbol tables may differ, and the caller list is compared with what the
 * single-address lookup gives.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "utils/src/oseUtil/dumps.h"

namespace {

std::string name_of(PpcWord address) {
    char buf[512];
    codeAddressName(address, buf, sizeof buf);
    return buf;
}

TEST(CodeAddressName, NamesLibraryFunctions) {
    const auto printf_at = reinterpret_cast<PpcWord>(dlsym(RTLD_DEFAULT, "printf"));
    ASSERT_NE(printf_at, 0u);
    // The C library may name it by an alias of its own, such as _IO_printf.
    const std::string name = name_of(printf_at + 4);
    EXPECT_NE(name.find("printf+0x4"), std::string::npos) << name;
    EXPECT_EQ(name_of(0x10), "??");
}

#if MODPAK_WITH_LIBDW
__attribute__((noinline)) PpcWord where_am_i() {
    return reinterpret_cast<PpcWord>(__builtin_return_address(0));
}

TEST(CodeAddressName, NamesFunctionsAndLinesOfTheProgram) {
    const PpcWord back_here = where_am_i();  // this line is the one named
    // Counts on the call standing on the line directly above; a line put between them breaks the
    // match.
    const int line = __LINE__ - 1;
    const std::string name = name_of(back_here);
    EXPECT_NE(name.find("CodeAddressName_NamesFunctionsAndLinesOfTheProgram_Test::TestBody()+0x"),
              std::string::npos)
        << name;
    EXPECT_NE(name.find("dump_symbols_test.cpp:" + std::to_string(line) + ")"), std::string::npos)
        << name;
}
#endif

TEST(DumpCallers, OneLineEachUpToTheFirstZero) {
    const auto puts_at = reinterpret_cast<PpcWord>(dlsym(RTLD_DEFAULT, "puts"));
    // The 0 ends the list although the count is 4, so the second puts_at must not be printed.
    const PpcWord words[] = {puts_at, 0x10, 0, puts_at};
    char buf[1024];
    dumpCallers(buf, sizeof buf, words, 4);
    char first[64];
    std::snprintf(first, sizeof first, "0x%08lx ", static_cast<unsigned long>(puts_at));
    EXPECT_EQ(std::string(buf), first + name_of(puts_at) + "\n0x00000010 ??\n");
    EXPECT_NE(name_of(puts_at).find("puts+0x0"), std::string::npos);
}

}  // namespace
