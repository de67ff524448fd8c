/*
 * Checks SystemLibrary against zlib. resolve fills a function pointer by symbol name and sets it
 * to null when the symbol or the library is missing, and ok() then reports false.
 */
#include "SystemLibrary.h"

#include <gtest/gtest.h>

namespace {

using VersionFunction = const char *(*)();

} // namespace

// zlib stands in for the libraries opened on first use: Qt has it loaded.
TEST(SystemLibrary, ResolvesWhatItHasAndFailsOnAnyMissingLibraryOrSymbol)
{
    SystemLibrary zlib("libz.so.1", "test");
    VersionFunction version = nullptr;
    zlib.resolve(version, "zlibVersion");
    ASSERT_TRUE(zlib.ok());
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version()[0], '1');

    // Starting from a non-null pointer shows that a failed resolve writes null rather than leaving
    // the old value.
    VersionFunction missing = version;
    zlib.resolve(missing, "kzNoSuchFunction");
    EXPECT_EQ(missing, nullptr);
    EXPECT_FALSE(zlib.ok()) << "one missing symbol fails the whole table";

    SystemLibrary absent("libkz-no-such-library.so.0", "test");
    VersionFunction none = version;
    absent.resolve(none, "zlibVersion");
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(absent.ok());
}
