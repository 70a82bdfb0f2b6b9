// The path tokenizer: the names of a table of paths, and tokenizers that
// walk at the same time without disturbing each other (nested and on two
// threads).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/data/data_path.h"

namespace {

std::vector<std::string> namesOf(std::string_view path) {
    std::vector<std::string> names;
    DataPathNames tokenizer(path);
    std::string_view name;
    while (tokenizer.next(&name)) names.emplace_back(name);
    return names;
}

using Names = std::vector<std::string>;

TEST(DataPathTest, SplitsAtSlashesAndSkipsEmptyNames) {
    struct Case {
        const char* path;
        Names names;
    };
    const Case cases[] = {
        {"", {}},
        {"/", {}},
        {"///", {}},
        {"a", {"a"}},
        {"a/b/c", {"a", "b", "c"}},
        {"/a", {"a"}},
        {"a/", {"a"}},
        {"//a//b///", {"a", "b"}},
        {" a / b ", {" a ", " b "}},
        {"config/net.host", {"config", "net.host"}},
    };
    for (const Case& c : cases) EXPECT_EQ(namesOf(c.path), c.names) << "path \"" << c.path << "\"";
}

TEST(DataPathTest, NamesMayHoldAnyByte) {
    const std::string path("a\0b/c", 5);
    EXPECT_EQ(namesOf(path), (Names{std::string("a\0b", 3), "c"}));
}

// A tokenizer started while another is half way keeps both positions.
TEST(DataPathTest, NestedTokenizersKeepTheirOwnPositions) {
    DataPathNames outer("r/s/t");
    std::string_view name;
    Names seen;
    while (outer.next(&name)) {
        seen.emplace_back(name);
        DataPathNames inner("x/y");
        std::string_view innerName;
        while (inner.next(&innerName)) seen.emplace_back(innerName);
    }
    EXPECT_EQ(seen, (Names{"r", "x", "y", "s", "x", "y", "t", "x", "y"}));
}

TEST(DataPathTest, TokenizersOnTwoThreads) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "/n" + std::to_string(i % 10);
    Names first, second;
    std::thread other([&] { first = namesOf(many); });
    second = namesOf(many);
    other.join();
    ASSERT_EQ(first.size(), 20000u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[12345], "n5");
}

}  // namespace
