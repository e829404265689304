// A URL scheme asked for after the application is gone: a web view still holding the web context
// (one being finalised, say) must get a refusal, not reach the freed handler.
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include "framework/src/application.hpp"
#include "framework/tests/support/gui_session.hpp"

namespace pimo_framework {
namespace {

using application::Application;

TEST(SchemeLifetime, ARequestAfterTheApplicationIsGoneIsRefused) {
    // Held by a raw pointer because the test has to destroy the application midway, while a web
    // view lives on.
    auto* app = new Application({.id = "app.pimo.framework_scheme_test",
                                 .name = "Framework Scheme Test",
                                 .page_scheme = "pimo-test",
                                 .arguments = {"scheme_lifetime_test"},
                                 .single_instance = false,
                                 .ephemeral_storage = true});
    int served = 0;
    app->register_scheme("late-data", [&served](scheme::Request, scheme::Responder answer) {
        ++served;
        answer.respond({200, {{"Content-Type", "text/plain"}}, {'o', 'k'}});
    });
    ASSERT_TRUE(app->start().has_value());
    auto made = app->create_window({.label = "main", .url = "about:blank"});
    ASSERT_TRUE(made.has_value());
    WebKitWebContext* context = webkit_web_view_get_context((*made)->web_view());
    // The second view shares the window's web context, and its reference keeps that context alive
    // after the application is deleted.
    WebKitWebView* survivor =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // A new widget starts with a floating reference; sinking it makes the test the owner, matched
    // by the unref at the end.
    g_object_ref_sink(survivor);

    delete app;
    webkit_web_view_load_uri(survivor, "late-data://localhost/page");
    bool failed = false;
    // Connecting after the load call is in time, because the failure is delivered while pump_until
    // runs the main loop.
    g_signal_connect(survivor, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer out) {
                         *static_cast<bool*>(out) = true;
                         // TRUE marks the failure as handled, so WebKit does not go on to load its
                         // own error page.
                         return gboolean(TRUE);
                     }),
                     &failed);
    EXPECT_TRUE(testing::pump_until([&] { return failed; }));
    // A failed load alone would not prove enough: the count shows that the registered handler was
    // not run.
    EXPECT_EQ(served, 0);
    g_object_unref(survivor);
}

}  // namespace
}  // namespace pimo_framework
