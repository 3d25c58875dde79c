/*
 * Checks which files loadInputs picks up, in what order, and how concatenate joins them, using
 * real files in a temporary folder. The fixture builds a fresh folder before each test and removes
 * it afterwards, so tests share no files.
 */
#include "inputs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kovra::bench {
namespace {

namespace fs = std::filesystem;

class Inputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name keeps the tests of this fixture in separate folders, even when they run
        // in parallel processes.
        dir_ = fs::temp_directory_path() /
               ("kovra-bench-inputs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted earlier run may have left files under the same name, and they would show up
        // as extra inputs.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "corpus" / "nested");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const fs::path &relative, const std::string &content)
    {
        fs::path path = dir_ / relative;
        // The temporary stream closes at the end of this statement, so the content is flushed
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path dir_;
};

std::vector<std::string> names(const std::vector<Input> &inputs)
{
    std::vector<std::string> out;
    for (const Input &input : inputs)
        out.push_back(input.name);
    return out;
}

// A folder gives its data files in name order; the README, hidden files,
// sub-folders and empty files (which have no encoding) are left out.
TEST_F(Inputs, FolderGivesItsDataFilesSorted)
{
    write("corpus/b.bin", "bb");
    write("corpus/a.txt", "a");
    write("corpus/README.md", "about the files");
    write("corpus/.hidden", "x");
    write("corpus/nested/c", "c");
    write("corpus/empty", "");
    // Given as a path of its own, outside the folder, so it must follow the folder's files.
    fs::path extra = write("single", "ssss");

    std::ostringstream notes;
    auto inputs = loadInputs({dir_ / "corpus", extra}, notes);
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"a.txt", "b.bin", "single"}));
    // The skipped empty file has to be named in the notes, not dropped silently.
    EXPECT_NE(notes.str().find("empty"), std::string::npos) << notes.str();

    Input all = concatenate(inputs, "all");
    EXPECT_EQ(all.name, "all");
    // "a", "bb" and "ssss" are joined in list order with nothing between them.
    EXPECT_EQ(std::string(all.data.begin(), all.data.end()), "abbssss");
}

TEST_F(Inputs, MissingFileIsAnError)
{
    std::ostringstream notes;
    EXPECT_THROW(loadInputs({dir_ / "no-such-file"}, notes), std::runtime_error);
}

}  // namespace
}  // namespace kovra::bench
