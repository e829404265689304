// The private scheme's route table and answers, with no display: the path grammar of every
// route, the statuses of each outcome, and the content types served.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/src/shell/protocol.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::protocol {
namespace {

namespace log = pimo_capture_core::log;
using core::Error;

// Runs Route::parse over a table of method and path pairs and compares the whole optional. A row
// therefore checks which route was chosen and every field it carries, and a refused path must give
// an empty result, not a route with zeros in it.
TEST(PrivateSchemeRoutes, ParseEachFormAndRefuseTheRest) {
    struct Case {
        std::string method;
        std::string path;
        std::optional<Route> expected;
    };
    const ExportRequest copy{7, 1, ExportAction::Copy, {0, 0, 100, 50}};
    // Only the action differs from the copy request, so the save row passes only if the word in
    // the path sets both the kind of route and the action field.
    ExportRequest save = copy;
    save.action = ExportAction::Save;
    // The path spells these numbers differently: "+2e1" must read as 20 and ".25" as 0.25. All
    // four values are exact in binary, so comparing them with equality is sound.
    ExportRequest share{7, 1, ExportAction::Share, {-1.5, 2e1, 0.25, 7}};
    // Slashes at either end may repeat, but an empty part inside, as in "/frame//1", is refused.
    // Numbers may start with one plus, not two, and 4294967295 is the last 32-bit value: one more
    // is refused, not wrapped to 0.
    const Case cases[] = {
        {"GET", "/frame/3/1", route::Frame{3, 1}},
        {"GET", "/frame/3/1/", route::Frame{3, 1}},  // trailing slash stripped
        {"GET", "//frame/+3/1//", route::Frame{3, 1}},
        {"GET", "/frame/3", std::nullopt},
        {"GET", "/frame/-3/1", std::nullopt},
        {"GET", "/frame/3/4294967296", std::nullopt},
        {"GET", "/frame/3/4294967295", route::Frame{3, 4294967295u}},
        {"GET", "/frame//1", std::nullopt},
        {"GET", "/frame/++3/1", std::nullopt},
        {"POST", "/frame/3/1", std::nullopt},
        {"OPTIONS", "/frame/3/1", std::nullopt},
        {"GET", "", std::nullopt},
        {"GET", "/", std::nullopt},
        {"GET", "/image-source/9", route::ImageSource{9}},
        {"GET", "/recent-thumbnail/12", route::RecentThumbnail{12}},
        {"GET", "/recent-thumbnail/x", std::nullopt},
        {"GET", "/share-thumbnail/abc%20d", route::ShareThumbnail{"abc%20d"}},
        {"GET", "/share-result/2", route::ShareResult{2}},
        {"GET", "/account-picture/anything", route::AccountPicture{}},
        {"GET", "/account-picture", std::nullopt},
        {"POST", "/export/7/1/copy/0,0,100,50", route::ExportCopy{copy}},
        {"POST", "/export/7/1/save/0,0,100,50", route::ExportSave{save}},
        {"POST", "/export/7/1/share/-1.5,+2e1,.25,7", route::ExportShare{share}},
        {"POST", "/export/7/1/print/0,0,100,50", std::nullopt},
        {"POST", "/export/7/1/Copy/0,0,100,50", std::nullopt},
        {"POST", "/export/7/1/copy/0,0,100", std::nullopt},
        {"POST", "/export/7/1/copy/0,0,100,50,1", std::nullopt},
        {"POST", "/export/7/1/copy/0,0,inf,50", std::nullopt},
        {"POST", "/export/7/1/copy/0,nan,1,50", std::nullopt},
        {"POST", "/export/7/1/copy/0,,1,50", std::nullopt},
        // The pixel size travels in the metadata only.
        {"POST", "/export/7/1/copy/100x50/0,0,100,50", std::nullopt},
        {"GET", "/export/7/1/copy/0,0,100,50", std::nullopt},
        {"POST", "/image-output/4/preview/640/480",
         route::ImageOutput{4, ImagePurpose::Preview, 640, 480}},
        {"POST", "/image-output/4/print/640/480", std::nullopt},
        {"POST", "/video-export/5", route::VideoExport{5}},
        {"POST", "/video-export/5/6", std::nullopt},
        {"GET", "/unknown/1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Route::parse(c.method, c.path), c.expected) << c.method << " " << c.path;
}

// answer_route turns a result into a response. Success takes the status the caller passes, an
// ended session gives 410 and a running export 409, both with no body. The other two errors give
// 400 with the error's text as the body.
TEST(PrivateSchemeAnswers, StatusPerOutcomeWithOneLogLineForRefusals) {
    struct Case {
        core::Result<void> result;
        int status;
        std::string body;
    };
    // The empty first result is a success, because a result without a value type starts out
    // holding no error.
    const Case cases[] = {
        {{}, 204, ""},
        {std::unexpected(Error::session_ended()), 410, ""},
        {std::unexpected(Error::export_in_progress()), 409, ""},
        {std::unexpected(Error::cancelled()), 400, "cancelled"},
        {std::unexpected(
             Error::invalid_request("Another output is already running for this capture")),
         400, "invalid request: Another output is already running for this capture"},
    };
    for (const auto& c : cases) {
        // A new capture in each round keeps the line logged for one refusal out of the next case's
        // list.
        log::Capture lines;
        auto response = answer_route(c.result, 204, "export");
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(std::string(response.body.begin(), response.body.end()), c.body);
        auto logged = lines.messages("pimo_capture_lib::protocol");
        // Comparing the whole list also proves that there is exactly one line. For the cancelled
        // case it is "export rejected: cancelled", the caller's label followed by the body.
        if (c.status == 400)
            EXPECT_EQ(logged, std::vector<std::string>{"export rejected: " + c.body});
        else
            EXPECT_TRUE(logged.empty());
    }
    EXPECT_EQ(answer_route({}, 202, "video export").status, 202);
}

TEST(PrivateSchemeAnswers, BodiesKeepOnlyAVisibleContentType) {
    auto type_of = [](const Response& response) {
        // A missing header becomes an empty string, which matches none of the expected types, so
        // the check fails cleanly instead of reading an empty optional.
        auto type = pimo_framework::scheme::find_header(response.headers, "Content-Type");
        return type ? std::string(*type) : std::string();
    };
    auto none = body_response(std::nullopt);
    EXPECT_EQ(none.status, 404);
    EXPECT_TRUE(none.body.empty());
    EXPECT_EQ(type_of(none), "application/octet-stream");

    auto png = body_response(Content{{1, 2, 3}, "image/png"});
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(type_of(png), "image/png");
    // The tab shows that it is accepted inside a type, so the parameter after it survives
    // unchanged.
    EXPECT_EQ(type_of(body_response(Content{{1}, "image/jpeg;\tq=1"})), "image/jpeg;\tq=1");
    // A carriage return and line feed would end the header and start another one. The whole value
    // is replaced by the default type, not cut at the break.
    EXPECT_EQ(type_of(body_response(Content{{1}, "image/png\r\nX-Evil: 1"})),
              "application/octet-stream");
    // The two escaped bytes lie outside ASCII, which is enough to lose the type.
    EXPECT_EQ(type_of(body_response(Content{{1}, "bild/\xc3\xa9"})), "application/octet-stream");
}

}  // namespace
}  // namespace pimo_capture_lib::shell::protocol
