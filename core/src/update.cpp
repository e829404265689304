/*
 * Runs the update cycle as a set of phases that one service moves through, from Idle by way of
 * Checking and Downloading to Ready and then Installed, with failures recorded as a problem beside
 * the phase. Two guards share the work: the checking flag admits one check or install at a time
 * for its full length, while inner_mutex_ is held only briefly around the state. Changes after
 * construction are made under the mutex and go through publish, which raises the revision, unlocks
 * and then calls the listener. Calls to the server and the locator are made with the mutex free.
 * The json_form functions at the end describe the same state for the UI.
 */
#include "core/src/update.hpp"

#include <algorithm>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/ports/update.hpp"

namespace pimo_capture_core {

namespace ports {

std::string_view location_name(AppLocation location) {
    switch (location) {
        case AppLocation::Replaceable:
            return "Replaceable";
        case AppLocation::ReadOnlyVolume:
            return "ReadOnlyVolume";
        case AppLocation::Translocated:
            return "Translocated";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

}  // namespace ports

namespace update {

namespace {

constexpr std::string_view kModule = "pimo_capture_core::update";
// Six hours, which check_due compares with the time since the last check.
constexpr std::int64_t kCheckInterval_s = 21'600;

// Holds the checking flag when it was free; releases it when it goes.
class CheckingFlag {
  public:
    // test_and_set answers the earlier value, so held_ is true only for the object that found the
    // flag clear and set it.
    explicit CheckingFlag(std::atomic_flag& flag) : flag_(flag), held_(!flag.test_and_set()) {}
    ~CheckingFlag() {
        // An object that lost the race must leave the flag alone, or it would open the way for a
        // third caller while the first is still at work.
        if (held_)
            flag_.clear();
    }
    CheckingFlag(const CheckingFlag&) = delete;
    CheckingFlag& operator=(const CheckingFlag&) = delete;
    bool held() const { return held_; }

  private:
    std::atomic_flag& flag_;
    bool held_;
};

// Serves the check and download steps, where a read-only volume error counts as Failed; install
// tells that case apart itself.
UpdateProblem problem_of(const UpdateError& error) {
    return error.kind() == UpdateError::Kind::Unreachable ? UpdateProblem::Unreachable
                                                          : UpdateProblem::Failed;
}

}  // namespace

std::string UpdateError::display() const {
    switch (kind_) {
        case Kind::Unreachable:
            return "the update server cannot be reached: " + text_;
        case Kind::ReadOnlyVolume:
            return "the app is on a read-only volume";
        case Kind::Other:
            return text_;
    }
    return text_;
}

UpdateService::UpdateService(std::string current_version,
                             std::shared_ptr<ports::UpdateServer> server,
                             std::shared_ptr<ports::AppLocator> locator, Listener on_change)
    : current_version_(std::move(current_version)),
      server_(std::move(server)),
      locator_(std::move(locator)),
      on_change_(std::move(on_change)) {
    // Without a server both check and install return before they touch the phase, so Unavailable
    // is final and the locator is not used.
    inner_.phase = server_ ? UpdatePhase(phase::Idle{}) : UpdatePhase(phase::Unavailable{});
}

// The caller must hold inner_mutex_. It is not taken here because it is not recursive and publish
// already holds it.
UpdateSnapshot UpdateService::snapshot_of_locked() const {
    return UpdateSnapshot{current_version_, inner_.phase, inner_.problem, inner_.revision};
}

UpdateSnapshot UpdateService::snapshot() const {
    std::lock_guard lock(inner_mutex_);
    return snapshot_of_locked();
}

UpdateSnapshot UpdateService::publish(std::unique_lock<std::mutex>& lock) {
    // Stops at the largest value instead of wrapping to zero, which would make new snapshots look
    // older than those already shown.
    if (inner_.revision != UINT32_MAX)
        ++inner_.revision;
    // Copied before the lock goes, so the listener and the caller get the state of this very
    // change even if another thread makes one right after.
    UpdateSnapshot published = snapshot_of_locked();
    // The listener may call snapshot, which takes the same mutex. Callers of publish must not
    // touch inner_ afterwards without locking again.
    lock.unlock();
    if (on_change_)
        on_change_(published);
    return published;
}

// Leaves the problem as it stands; set_phase_and_problem replaces it too.
UpdateSnapshot UpdateService::set_phase(UpdatePhase phase) {
    std::unique_lock lock(inner_mutex_);
    inner_.phase = std::move(phase);
    return publish(lock);
}

UpdateSnapshot UpdateService::set_phase_and_problem(UpdatePhase phase,
                                                    std::optional<UpdateProblem> problem) {
    // Both values change under one lock and one revision, so no snapshot pairs the new phase with
    // the old problem.
    std::unique_lock lock(inner_mutex_);
    inner_.phase = std::move(phase);
    inner_.problem = problem;
    return publish(lock);
}

bool UpdateService::check_due(SysTime now) const {
    std::lock_guard lock(inner_mutex_);
    // A phase with work under way, or with an update ready or installed, is not due however long
    // ago the last check was.
    const bool settled = std::holds_alternative<phase::Idle>(inner_.phase) ||
                         std::holds_alternative<phase::UpToDate>(inner_.phase);
    if (!settled)
        return false;
    // Only this function looks at the interval. check does not, so a caller may run one earlier.
    if (!inner_.last_check)
        return true;
    // A clock earlier than the last check is not due.
    return now >= *inner_.last_check &&
           now - *inner_.last_check >= std::chrono::seconds(kCheckInterval_s);
}

void UpdateService::report_download(const std::string& version, std::uint8_t percent) {
    const std::uint8_t capped = std::min<std::uint8_t>(percent, 100);
    std::unique_lock lock(inner_mutex_);
    // Repeats are dropped to spare the listener: reports of 10, 10 and 11 publish twice, and 120
    // after 100 counts as a repeat because of the cap. The first report passes even at 0, since
    // last_percent is still empty then.
    if (inner_.last_percent == capped)
        return;
    inner_.last_percent = capped;
    inner_.phase = phase::Downloading{version, capped};
    publish(lock);
}

UpdateSnapshot UpdateService::check(SysTime now) {
    if (!server_)
        return snapshot();
    // Stays held until the function returns, through the server calls and the listener calls, so a
    // check or install started meanwhile gives up at once.
    const CheckingFlag checking(checking_);
    if (!checking.held())
        return snapshot();

    // Asked before the mutex is taken, so that a slow answer does not hold up snapshot.
    const ports::AppLocation location = locator_->app_location();

    std::unique_lock lock(inner_mutex_);
    // With an update already downloaded or installed, another check changes nothing and does not
    // count as one.
    if (!std::holds_alternative<phase::Idle>(inner_.phase) &&
        !std::holds_alternative<phase::UpToDate>(inner_.phase))
        return snapshot_of_locked();
    // Set before the outcome is known, so a failed check, or one stopped by the app's location,
    // also waits out the interval before the next is due.
    inner_.last_check = now;

    if (location != ports::AppLocation::Replaceable) {
        const UpdateProblem problem = location == ports::AppLocation::ReadOnlyVolume
                                          ? UpdateProblem::ReadOnlyVolume
                                          : UpdateProblem::Translocated;
        // Repeated checks in the same place stay silent.
        if (std::holds_alternative<phase::Idle>(inner_.phase) && inner_.problem == problem)
            return snapshot_of_locked();
        log::info(kModule, "not checking for updates: the app runs from {}",
                  ports::location_name(location));
        inner_.phase = phase::Idle{};
        inner_.problem = problem;
        return publish(lock);
    }

    inner_.phase = phase::Checking{};
    inner_.problem.reset();
    // Unlocks as well, so the server call below runs without the mutex; lock is not used again
    // after this.
    publish(lock);

    auto offered = server_->check();
    // Two layers: the outer one says whether the check worked, the inner one whether it found a
    // version.
    if (!offered) {
        log::warn(kModule, "update check failed: {}", offered.error());
        return set_phase_and_problem(phase::Idle{}, problem_of(offered.error()));
    }
    if (!*offered)
        return set_phase_and_problem(phase::UpToDate{}, std::nullopt);

    const std::string version = std::move(**offered);
    {
        // Must come before the download. Otherwise a percentage left from an earlier one, say 0
        // from a download that failed at once, would swallow the same first report of this one.
        std::unique_lock reset(inner_mutex_);
        inner_.last_percent.reset();
    }
    set_phase(phase::Downloading{version, std::nullopt});
    auto downloaded =
        server_->download([&](std::uint8_t percent) { report_download(version, percent); });
    if (!downloaded) {
        log::warn(kModule, "update {} download failed: {}", version, downloaded.error());
        return set_phase_and_problem(phase::Idle{}, problem_of(downloaded.error()));
    }
    log::info(kModule, "update {} downloaded", version);
    // The listener hears of Ready while the flag is still held, so an install called from within
    // it does nothing; it has to come later.
    return set_phase_and_problem(phase::Ready{version}, std::nullopt);
}

InstallResult UpdateService::install() {
    if (!server_)
        return std::monostate{};
    // The same flag as in check, so an install cannot overlap a download.
    const CheckingFlag checking(checking_);
    if (!checking.held())
        return std::monostate{};

    std::string version;
    {
        std::lock_guard lock(inner_mutex_);
        // A repeated call answers with the version already installed and does not ask the server
        // again.
        if (const auto* installed = std::get_if<phase::Installed>(&inner_.phase))
            return installed->version;
        const auto* ready = std::get_if<phase::Ready>(&inner_.phase);
        if (!ready)
            return std::monostate{};
        // Copied out because the server call runs without the mutex. The phase cannot change in
        // between, as only check and install change it and the flag keeps others out.
        version = ready->version;
    }

    if (auto installed = server_->install(); !installed) {
        log::error(kModule, "update {} install failed: {}", version, installed.error());
        const UpdateProblem problem = installed.error().kind() == UpdateError::Kind::ReadOnlyVolume
                                          ? UpdateProblem::ReadOnlyVolume
                                          : UpdateProblem::InstallFailed;
        std::unique_lock lock(inner_mutex_);
        // The phase stays Ready, so install can be tried again without a new download; a failed
        // download goes back to Idle instead.
        inner_.problem = problem;
        publish(lock);
        return problem;
    }
    log::info(kModule, "update {} installed", version);
    set_phase(phase::Installed{version});
    return version;
}

// The texts match the doc comments on the phases in the header, so a change to one needs the same
// change in the other.
void json_form(json::Variant<UpdatePhase>& form) {
    form.type("UpdatePhase", kModule, "Where updating stands, as the UI shows it.");
    form.alternative<phase::Unavailable>("Unavailable")
        .doc("This build does not update itself: a development build.");
    form.alternative<phase::Idle>("Idle").doc(
        "Not checked yet, or the last check failed or could not start (the problem says why).");
    form.alternative<phase::UpToDate>("UpToDate").doc("The last check found no newer version.");
    form.alternative<phase::Checking>("Checking");
    auto& downloading = form.alternative<phase::Downloading>("Downloading")
                            .doc(
                                "`percent` is `None` until the server says how big the download "
                                "is.");
    downloading.field("version", &phase::Downloading::version);
    downloading.field("percent", &phase::Downloading::percent);
    form.alternative<phase::Ready>("Ready")
        .doc("Downloaded and verified; installed when the app quits.")
        .field("version", &phase::Ready::version);
    form.alternative<phase::Installed>("Installed")
        .doc("Put in place of this app, which runs the old version until it quits.")
        .field("version", &phase::Installed::version);
}

// Names are listed by hand, so a new problem needs an entry here as well as in the enumeration.
void json_form(json::Enum<UpdateProblem>& form) {
    form.type("UpdateProblem", kModule,
              "The last failure worth telling the user about; cleared by the next check.");
    form.variant(UpdateProblem::Unreachable, "Unreachable")
        .doc("The update server could not be reached.");
    form.variant(UpdateProblem::Failed, "Failed").doc("Checking or downloading failed otherwise.");
    form.variant(UpdateProblem::ReadOnlyVolume, "ReadOnlyVolume")
        .doc(
            "The app was opened from a read-only volume (its disk image): copying it to "
            "Applications fixes it.");
    form.variant(UpdateProblem::Translocated, "Translocated")
        .doc(
            "The app runs where it was downloaded to (App Translocation): moving it to "
            "Applications fixes it.");
    form.variant(UpdateProblem::InstallFailed, "InstallFailed").doc("Installing failed otherwise.");
}

// The time of the last check and the last percentage stay inside the service; the snapshot has no
// field for them.
void json_form(json::Record<UpdateSnapshot>& form) {
    form.type("UpdateSnapshot", kModule,
              "Everything the UI needs. `revision` grows with every change, so a window drops a\n"
              "snapshot older than the one it shows.");
    form.field("current_version", &UpdateSnapshot::current_version).doc("The version running now.");
    form.field("phase", &UpdateSnapshot::phase);
    form.field("problem", &UpdateSnapshot::problem);
    form.field("revision", &UpdateSnapshot::revision);
}

}  // namespace update

}  // namespace pimo_capture_core
