/*
 * Checks a short list of recently added colours, newest first. Adding validates a colour, turns it
 * to upper case, moves it to the front and cuts the list to six. Lists passed to the constructor
 * or read from JSON are taken as they are, so the rules take hold at the next add.
 */
#include "core/src/custom_colors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/json.hpp"

namespace pimo_capture_core::custom_colors {
namespace {

using ::testing::ElementsAre;

TEST(CustomColors, AddNormalisesAndPutsTheColourFirst) {
    CustomColors colors;
    ASSERT_TRUE(colors.add("#a1b2c3"));
    ASSERT_TRUE(colors.add("#000000"));
    ASSERT_TRUE(colors.add("#A1B2C3"));
    EXPECT_THAT(colors.colors(), ElementsAre("#A1B2C3", "#000000"));

    // Five more colours make seven in total, so the oldest, #000000, falls off the end.
    for (const char* color : {"#111111", "#222222", "#333333", "#444444", "#555555"})
        ASSERT_TRUE(colors.add(color));
    EXPECT_THAT(colors.colors(),
                ElementsAre("#555555", "#444444", "#333333", "#222222", "#111111", "#A1B2C3"));
}

TEST(CustomColors, RefusesWhatIsNotASixDigitColourAndKeepsTheList) {
    CustomColors colors({"#FFFFFF"});
    // The last entry has the right number of bytes, but its final byte is not a hex digit. The
    // error repeats the input unchanged.
    for (const char* bad :
         {"a1b2c3", "#abc", "#a1b2c3ff", " #a1b2c3", "#a1b2cg", "", "#a1b2c\xc3"}) {
        EXPECT_EQ(colors.add(bad).error(),
                  Error::invalid_request(std::string("not a #RRGGBB color: ") + bad))
            << bad;
        EXPECT_EQ(colors.add(bad).error().display(),
                  std::string("invalid request: not a #RRGGBB color: ") + bad);
    }
    EXPECT_THAT(colors.colors(), ElementsAre("#FFFFFF"));
}

TEST(CustomColors, RemoveForgetsTheNormalisedColourAndIgnoresTheRest) {
    CustomColors colors({"#A1B2C3", "#FFFFFF", "#A1B2C3"});
    colors.remove("red");
    colors.remove("#000000");
    EXPECT_THAT(colors.colors(), ElementsAre("#A1B2C3", "#FFFFFF", "#A1B2C3"));
    // Matches after normalising and removes both copies, not just the first.
    colors.remove("#a1b2c3");
    EXPECT_THAT(colors.colors(), ElementsAre("#FFFFFF"));
}

TEST(CustomColors, AListReadAsItStandsIsCutToSixByTheNextAdd) {
    // Invalid entries and a seventh colour survive reading and writing. The add then makes eight
    // and drops the last two.
    auto colors = json::read<CustomColors>(R"(["red","#1","#2","#3","#4","#5","#6"])");
    ASSERT_TRUE(colors) << colors.error();
    EXPECT_EQ(colors->colors().size(), 7u);
    EXPECT_EQ(json::write(*colors), R"(["red","#1","#2","#3","#4","#5","#6"])");
    ASSERT_TRUE(colors->add("#abcdef"));
    EXPECT_THAT(colors->colors(), ElementsAre("#ABCDEF", "red", "#1", "#2", "#3", "#4"));
    EXPECT_FALSE(json::read<CustomColors>("[1]"));
}

}  // namespace
}  // namespace pimo_capture_core::custom_colors
