// The README shows the example units whole: a unit copied from it is the
// example, line for line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::read_file;

// The text of every ```ini block of the markdown text, in order.
std::vector<std::string> ini_blocks(const std::string &markdown) {
    std::vector<std::string> blocks;
    const std::string open = "\n```ini\n";
    const std::string close = "```\n";
    for (std::size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
        const std::size_t begin = at + open.size();
        std::size_t end = begin;
        while (end < markdown.size() && markdown.compare(end, close.size(), close) != 0) {
            end = markdown.find('\n', end);
            if (end == std::string::npos) return blocks;
            ++end;
        }
        blocks.push_back(markdown.substr(begin, end - begin));
        at = end;
    }
    return blocks;
}

TEST(example_units, the_readme_shows_each_whole_as_it_is) {
    const std::string readme = read_file(std::string(UIACQ_SOURCE_DIR) + "/README.md");
    const std::vector<std::string> blocks = ini_blocks(readme);
    for (const char *name : {"uiacq.service", "uiacq.timer"}) {
        const std::string unit = read_file(std::string(UIACQ_SOURCE_DIR) + "/packaging/examples/" + name);
        ASSERT_FALSE(unit.empty()) << name;
        bool shown = false;
        for (const std::string &block : blocks) shown = shown || block == unit;
        EXPECT_TRUE(shown) << "README.md has no ```ini block that is " << name << " as it stands";
    }
}

}  // namespace
