// The adapter's keychain, clipboard, Trash and thumbnail calls against the fake native library.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/thumbnail.hpp"
#include "platform-linux/tests/support/fake_native.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_platform_linux {
namespace {

namespace fs = std::filesystem;
using pimo_capture_core::Error;
using pimo_capture_core::account::AccountProfile;
using pimo_capture_core::account::StoredAccount;
using namespace std::string_literals;

// Log target under which load_account's warnings are looked up.
constexpr std::string_view kKeychainTarget = "pimo_capture_platform_linux::keychain";

class FileServices : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_native::reset();
        // The process id keeps test programs that run at the same time out of each other's folder.
        // Tests within one process share the name, so TearDown has to empty it.
        root_ = fs::temp_directory_path() / ("pimo-file-services-" + std::to_string(::getpid()));
        platform_ = LinuxPlatform::with_documents(
            std::make_shared<pimo_capture_project_storage::DocumentStore>(root_ / "documents"));
    }
    void TearDown() override {
        EXPECT_EQ(native().live_buffers, 0) << "every buffer freed";
        // With an error_code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    static fake_native::State& native() { return fake_native::state(); }

    fs::path root_;
    std::shared_ptr<LinuxPlatform> platform_;
};

StoredAccount sample_account() {
    StoredAccount account;
    account.refresh_token = "refresh-sekrit";
    // Set even though it holds only defaults, so the round trip compares a stored account with
    // both of its fields filled.
    account.profile = AccountProfile{};
    return account;
}

TEST_F(FileServices, AccountRoundTripsThroughTheKeychainItem) {
    // A missing item is a successful answer without an account, not an error.
    EXPECT_EQ(platform_->load_account(), std::nullopt);
    ASSERT_TRUE(platform_->save_account(sample_account()));
    ASSERT_EQ(native().keychain_written.size(), 1u);

    // The written bytes are handed back as the stored value, so load_account has to parse exactly
    // what save_account produced.
    native().keychain_read_code = VQ_KEYCHAIN_FOUND;
    native().keychain_value = native().keychain_written[0];
    EXPECT_EQ(platform_->load_account(), sample_account());
    EXPECT_TRUE(platform_->delete_account());
    // Load, save, load and delete make four calls, and each must name the same item; a differing
    // name would strand the stored account.
    EXPECT_EQ(native().keychain_names, std::vector<std::string>(4, "app.pimo.capture/account"));
}

TEST_F(FileServices, AnUnreadableAccountIsNoAccountAndOneWarningWithoutItsContents) {
    struct Case {
        std::string value;
        bool copyable;
    };
    // The rows cover text that is not JSON, an empty value, fields of the wrong type and a buffer
    // that cannot be copied. Two rows put "sekrit" where a string is the wrong type, the place
    // where a parser's message could quote the value.
    const Case cases[] = {
        {"not json", true},
        {"", true},
        {R"({"refreshToken":42,"profile":"refresh-sekrit"})", true},
        {R"({"refreshToken":"refresh-sekrit","profile":"refresh-sekrit"})", true},
        {R"({"refreshToken":"x"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        native().keychain_read_code = VQ_KEYCHAIN_FOUND;
        native().keychain_value = c.value;
        native().keychain_value_buffer.copyable = c.copyable;
        // Created inside the loop so that each case counts its own warnings and not those of
        // earlier rows.
        pimo_capture_core::log::Capture lines;
        EXPECT_EQ(platform_->load_account(), std::nullopt);
        auto warnings = lines.messages(kKeychainTarget);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("ignoring an unreadable stored account: "))
            << warnings[0];
        // The log may say why the account was ignored but must not repeat any of the stored value.
        EXPECT_EQ(warnings[0].find("sekrit"), std::string::npos) << warnings[0];
        EXPECT_EQ(native().keychain_deletes, 0) << "the item is left as it is";
    }
}

TEST_F(FileServices, KeychainFailuresCarryTheNativeTextOrTheirOwn) {
    // No native error text is set yet, so each of the three operations has to supply its own.
    native().keychain_read_code = VQ_KEYCHAIN_FAILED;
    native().keychain_write_ok = false;
    native().keychain_delete_ok = false;
    EXPECT_EQ(platform_->load_account().error(), Error::platform("could not read the keychain"));
    EXPECT_EQ(platform_->save_account(sample_account()).error(),
              Error::platform("could not write to the keychain"));
    EXPECT_EQ(platform_->delete_account().error(),
              Error::platform("could not delete from the keychain"));

    // The same three failures again, now with a native text, which replaces the operation's own in
    // each of them.
    native().keychain_error = "keychain error 2: The name is not activatable";
    auto expected = Error::platform(*native().keychain_error);
    EXPECT_EQ(platform_->load_account().error(), expected);
    EXPECT_EQ(platform_->save_account(sample_account()).error(), expected);
    EXPECT_EQ(platform_->delete_account().error(), expected);
}

TEST_F(FileServices, ClipboardCopiesPassTheBytesAndReportRefusals) {
    // The s suffix keeps the embedded NUL, so all 6 bytes must arrive; a copy that treated them as
    // a C string would stop after 4.
    const std::string png = "\x89PNG\0\x01"s;
    EXPECT_TRUE(platform_->copy_png(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())));
    EXPECT_TRUE(platform_->copy_text("Grüße"));
    EXPECT_EQ(native().pasteboard_pngs, std::vector<std::string>{png});
    EXPECT_EQ(native().pasteboard_texts, std::vector<std::string>{"Grüße"});

    // From here on the fake refuses, and each kind of copy names what was rejected.
    native().pasteboard_ok = false;
    EXPECT_EQ(platform_->copy_png({}).error(), Error::platform("pasteboard rejected the PNG"));
    EXPECT_EQ(platform_->copy_text("x").error(), Error::platform("pasteboard rejected the text"));

    platform_->hand_over_clipboard();
    EXPECT_EQ(native().pasteboard_hand_overs, 1);
}

TEST_F(FileServices, FileCopyPassesTheMediaPathAndTheNativeText) {
    EXPECT_TRUE(platform_->copy_file("/videos/clip.mp4"));
    EXPECT_EQ(native().pasteboard_files, std::vector<std::string>{"/videos/clip.mp4"});

    native().pasteboard_ok = false;
    native().pasteboard_file_error =
        "The video is still being prepared for copying. Try again in a moment.";
    EXPECT_EQ(platform_->copy_file("/videos/clip.mp4").error(),
              Error::platform(native().pasteboard_file_error));
    // An empty native text counts as none here and the fallback is used. move_to_trash differs:
    // there an empty reply stands as the error text.
    native().pasteboard_file_error = "";
    EXPECT_EQ(platform_->copy_file("/videos/clip.mp4").error(),
              Error::platform("could not copy file"));

    // Taken after the calls above, so the comparison at the end shows that neither of the next two
    // reached the native side.
    auto calls = native().pasteboard_files.size();
    EXPECT_EQ(platform_->copy_file("/videos/a\0b.mp4"s).error(),
              Error::platform("file path contains NUL"));
    // A document the store cannot open fails with the store's own text, before any native call.
    auto document = platform_->copy_file(root_ / "missing.movo");
    // ASSERT, because reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().kind(), Error::Kind::Platform);
    EXPECT_EQ(native().pasteboard_files.size(), calls);
}

TEST_F(FileServices, TrashReportsTheNativeTextOrItsOwn) {
    struct Case {
        bool ok;
        std::optional<std::string> reply;
        bool copyable;
        std::optional<Error> expected;  // none: success
    };
    // Success ignores any text beside it. On failure a readable reply is used even when empty, and
    // a missing or unreadable one gives the fallback.
    const Case cases[] = {
        {true, std::nullopt, true, std::nullopt},
        {true, "a text beside success", true, std::nullopt},
        {false, "The video is still in use", true, Error::platform("The video is still in use")},
        {false, "", true, Error::platform("")},
        {false, std::nullopt, true, Error::platform("could not move recording to Trash")},
        {false, "unreadable", false, Error::platform("could not move recording to Trash")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.value_or("(no buffer)"));
        // All three are set for each row, since the fake's state lasts through the whole loop.
        native().trash_ok = c.ok;
        native().trash_reply = c.reply;
        native().trash_reply_buffer.copyable = c.copyable;
        auto moved = platform_->move_to_trash("/videos/Take.movo.mp4");
        if (c.expected)
            EXPECT_EQ(moved.error(), *c.expected);
        else
            EXPECT_TRUE(moved);
    }
    // The name contains ".movo" but ends in ".mp4"; both strings of the pair are the path just as
    // it was given.
    EXPECT_EQ(native().trashed.back(), (std::pair<std::string, std::string>{
                                           "/videos/Take.movo.mp4", "/videos/Take.movo.mp4"}));
}

TEST_F(FileServices, ThumbnailPassesItsArgumentsAndRefusesANulBeforeTheCall) {
    EXPECT_TRUE(thumbnail::write("/videos/clip.mp4", true, "/cache/clip.png", 480));
    EXPECT_EQ(native().thumbnails, (std::vector<fake_native::State::ThumbnailCall>{
                                       {"/videos/clip.mp4", true, "/cache/clip.png", 480}}));

    native().thumbnail_ok = false;
    native().thumbnail_error = "The file has no video";
    EXPECT_EQ(thumbnail::write("/a.wav", true, "/cache/a.png", 480).error(),
              Error::platform("The file has no video"));
    // The NUL is in the output path this time and is refused as an invalid request, not as a
    // platform error like copy_file's.
    EXPECT_EQ(thumbnail::write("/a.png", false, "/cache/a\0.png"s, 480).error(),
              Error::invalid_request("path contains NUL"));
    // The successful call and the one the native side failed are both recorded; the refused path
    // adds no third.
    EXPECT_EQ(native().thumbnails.size(), 2u);
}

}  // namespace
}  // namespace pimo_capture_platform_linux
