/*
 * Gives a test a folder of its own, a way to put files into it and a way to read files back byte
 * for byte. The folder exists between SetUp and TearDown, so a fixture that overrides SetUp must
 * call this one before it uses FFolder.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace zkt::test {

inline std::string ReadFile(const std::filesystem::path &path)
{
    // A file that cannot be opened reads as an empty string; no error is raised.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A fixture file from tests/data, byte for byte.
inline std::string DataFile(const std::string &name)
{
    return ReadFile(ZKT_TEST_DATA "/" + name);
}

// A fresh folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side out of each other's folders.
        FFolder = std::filesystem::temp_directory_path() /
                  ("zkt-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FFolder);
        std::filesystem::create_directories(FFolder);
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    std::string WriteFile(const std::string &name, const std::string &content)
    {
        const auto path = (FFolder / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path FFolder;
};

} // namespace zkt::test
