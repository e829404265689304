/*
 * Checks how a command line is split into plain arguments, files to open and links of the
 * application's own scheme, and how those links are written as JSON. sort() gets the raw
 * arguments, the scheme and, for a second launch, the folder it was started in; its links then go
 * to links_json().
 */
#include "framework/src/launch.hpp"

#include <gtest/gtest.h>

#include "core/src/log.hpp"

namespace pimo_framework::launch {
namespace {

TEST(Sort, SplitsFilesLinksAndArguments) {
    auto sorted = sort({"/usr/bin/pimo-capture", "--main", "file:///home/u/Clip%20one.movo",
                        "app.pimo.capture://auth/callback?code=1", "https://example.com/x",
                        "file://otherhost/x.movo", "APP.PIMO.CAPTURE://open"},
                       "app.pimo.capture", std::nullopt);
    EXPECT_EQ(sorted.arguments, (std::vector<std::string>{"/usr/bin/pimo-capture", "--main",
                                                          "https://example.com/x"}));
    EXPECT_EQ(sorted.files, std::vector<std::filesystem::path>{"/home/u/Clip one.movo"});
    EXPECT_EQ(sorted.links, (std::vector<std::string>{"app.pimo.capture://auth/callback?code=1",
                                                      "APP.PIMO.CAPTURE://open"}));
    EXPECT_EQ(links_json(sorted.links),
              R"(["app.pimo.capture://auth/callback?code=1","APP.PIMO.CAPTURE://open"])");
}

TEST(Sort, ResolvesRelativePathsOfASecondLaunchAgainstItsFolder) {
    auto sorted = sort({"pimo-capture", "--edit-video", "clips/a.mp4", "/abs/b.movo", "../c.movo"},
                       "app.pimo.capture", std::filesystem::path("/home/u/work"));
    // The folder is put in front as it is, so ".." stays in the path. The program name, the option
    // and the absolute path are unchanged.
    EXPECT_EQ(sorted.arguments,
              (std::vector<std::string>{"pimo-capture", "--edit-video", "/home/u/work/clips/a.mp4",
                                        "/abs/b.movo", "/home/u/work/../c.movo"}));
}

// Arguments, paths and links are bytes: they are sorted as they stand, and only the JSON of the
// links leaves out, one by one, those that are not UTF-8 text, without logging their bytes.
TEST(Sort, BytesThatAreNotUtf8CrossAsBytesAndSuchLinksAreLeftOutOfTheJson) {
    const std::string bad_link = "app.pimo.capture://auth/callback?code=\xff\xfe";
    // %FF decodes to the single byte 0xFF. "\xc3" starts a two-byte UTF-8 character that never
    // ends, so that link is invalid too.
    auto sorted = sort({"pimo-capture", "/tmp/\xff.movo", "file:///tmp/%FF.movo", bad_link,
                        "app.pimo.capture://open", "app.pimo.capture://\xc3"},
                       "app.pimo.capture", std::filesystem::path("/w"));
    EXPECT_EQ(sorted.arguments, (std::vector<std::string>{"pimo-capture", "/tmp/\xff.movo"}));
    EXPECT_EQ(sorted.files, std::vector<std::filesystem::path>{"/tmp/\xff.movo"});
    ASSERT_EQ(sorted.links.size(), 3u);
    EXPECT_EQ(sorted.links[0], bad_link);

    // Must exist before links_json() runs to catch its messages: two for the two bad links.
    pimo_capture_core::log::Capture log;
    EXPECT_EQ(links_json(sorted.links), R"(["app.pimo.capture://open"])");
    EXPECT_EQ(log.messages("pimo_framework::launch"),
              std::vector<std::string>(2, "refused a link that is not UTF-8 text"));
    EXPECT_EQ(links_json({bad_link}), "[]");
}

}  // namespace
}  // namespace pimo_framework::launch
