#include "framework/src/tray.hpp"

#include <gtest/gtest.h>

#include "framework/tests/support/gtk_display.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_framework::tray {
namespace {

std::vector<std::uint8_t> pixels(int width, int height, std::uint8_t seed) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t index = 0; index < out.size(); ++index)
        out[index] = static_cast<std::uint8_t>(index * 7 + seed);
    for (std::size_t alpha = 3; alpha < out.size(); alpha += 4)
        out[alpha] = 255;  // opaque, so the PNG keeps every colour exactly
    return out;
}

std::vector<std::uint8_t> read_png(const std::filesystem::path& path) {
    GError* error = nullptr;
    auto* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_NE(pixbuf, nullptr) << (error ? error->message : "");
    if (!pixbuf)
        return {};
    std::vector<std::uint8_t> out;
    auto* data = gdk_pixbuf_read_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int width = gdk_pixbuf_get_width(pixbuf);
    for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row)
        out.insert(out.end(), data + row * stride, data + row * stride + width * 4);
    g_object_unref(pixbuf);
    return out;
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::start_gtk());
        folder_ = testing::make_temp_folder("pimo-tray-test") / "icons";
    }
    void TearDown() override { std::filesystem::remove_all(folder_.parent_path()); }

    menu_widget::MenuWidget menu(std::string label) {
        return std::move(*menu_widget::MenuWidget::build(
            {{menu_model::Entry{.id = "quit", .label = std::move(label)}}}, {}));
    }

    std::filesystem::path folder_;
};

TEST_F(TrayTest, TheIndicatorShowsTheIconFileTheTitleAndTheMenu) {
    auto image = pixels(44, 44, 1);
    auto tray = Tray::create({.id = "main", .title = "Pimo Capture", .icon_folder = folder_},
                             {44, 44, image}, menu("Quit Pimo Capture"));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    auto* indicator = (*tray)->indicator();
    auto file = (*tray)->icon_file();
    EXPECT_EQ(file.parent_path(), folder_);
    EXPECT_EQ(read_png(file), image);
    EXPECT_EQ(std::string(app_indicator_get_icon_theme_path(indicator)), folder_.string());
    EXPECT_EQ(std::string(app_indicator_get_icon(indicator)), file.stem().string());
    EXPECT_EQ(std::string(app_indicator_get_title(indicator)), "Pimo Capture");
    EXPECT_EQ(app_indicator_get_menu(indicator), (*tray)->menu().gtk_menu());
    EXPECT_EQ(std::filesystem::status(folder_).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(TrayTest, ANewIconGetsANewFileAndTheOldOneGoes) {
    auto first = pixels(44, 44, 1);
    auto tray = Tray::create({.id = "main", .title = "Pimo Capture", .icon_folder = folder_},
                             {44, 44, first}, menu("Quit"));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    auto old_file = (*tray)->icon_file();
    auto second = pixels(22, 22, 9);
    ASSERT_TRUE((*tray)->set_icon({22, 22, second}).has_value());
    EXPECT_NE((*tray)->icon_file(), old_file);
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_EQ(read_png((*tray)->icon_file()), second);
    EXPECT_EQ(std::string(app_indicator_get_icon((*tray)->indicator())),
              (*tray)->icon_file().stem().string());

    EXPECT_FALSE((*tray)->set_icon({22, 21, second}).has_value());
    auto kept = (*tray)->icon_file();
    (*tray)->set_menu(menu("Quit Pimo Capture"));
    EXPECT_EQ(app_indicator_get_menu((*tray)->indicator()), (*tray)->menu().gtk_menu());
    tray->reset();
    EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace pimo_framework::tray
