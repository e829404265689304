#include "framework/src/launch.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(sorted.arguments,
              (std::vector<std::string>{"pimo-capture", "--edit-video", "/home/u/work/clips/a.mp4",
                                        "/abs/b.movo", "/home/u/work/../c.movo"}));
}

}  // namespace
}  // namespace pimo_framework::launch
