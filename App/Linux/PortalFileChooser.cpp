#include "PortalFileChooser.h"

#include "BusCall.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace
{
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kRequestPaths = "/org/freedesktop/portal/desktop/request";

// The portal answers the call itself at once, before the dialog shows; one
// that has not answered by then is taken for none.
constexpr std::uint64_t kCallAnswerWaitUs = 10'000'000;

// The portal's answer codes in the Response signal.
constexpr std::uint32_t kChosen = 0;
constexpr std::uint32_t kCancelled = 1;

struct UnrefSlot
{
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Slot = std::unique_ptr<sd_bus_slot, UnrefSlot>;

// handle_token: unique within this process; the portal makes the request's
// object path of it and of our name on the bus.
std::string newToken()
{
    static std::atomic<unsigned> made { 0 };
    return "qmx_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
}

// The caller's part of a request path: its unique name without ':', '.'
// made '_'.
std::string senderPart(const char* uniqueName)
{
    std::string part = uniqueName != nullptr && uniqueName[0] == ':' ? uniqueName + 1 : "";
    for (char& c : part)
        if (c == '.')
            c = '_';
    return part;
}

int appendVariant(sd_bus_message* m, const char* key, const char* type)
{
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", key);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', type);
    return r;
}

int closeVariant(sd_bus_message* m)
{
    int r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

int appendOptions(sd_bus_message* m, const PortalFileChooser::Request& request, const std::string& token)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");

    if (r >= 0)
        r = appendVariant(m, "handle_token", "s");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", token.c_str());
    if (r >= 0)
        r = closeVariant(m);

    if (r >= 0)
        r = appendVariant(m, "modal", "b");
    if (r >= 0)
        r = sd_bus_message_append(m, "b", 1);
    if (r >= 0)
        r = closeVariant(m);

    // a(sa(us)): (name, [(0 = glob, pattern)]).
    if (r >= 0)
        r = appendVariant(m, "filters", "a(sa(us))");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "(sa(us))");
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'r', "sa(us)");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", request.filterName.toRawUTF8());
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "(us)");
    for (const juce::String& pattern : request.patterns)
        if (r >= 0)
            r = sd_bus_message_append(m, "(us)", 0u, pattern.toRawUTF8());
    for (int i = 0; i < 3 && r >= 0; ++i)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = closeVariant(m);

    // A path as bytes, with its terminating NUL.
    if (request.folder != juce::File())
    {
        const std::string folder = request.folder.getFullPathName().toStdString();
        if (r >= 0)
            r = appendVariant(m, "current_folder", "ay");
        if (r >= 0)
            r = sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);
        if (r >= 0)
            r = closeVariant(m);
    }

    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

// The first URI of the answer's "uris", or none.
juce::String firstUri(sd_bus_message* results)
{
    if (sd_bus_message_enter_container(results, 'a', "{sv}") <= 0)
        return {};
    juce::String uri;
    while (sd_bus_message_enter_container(results, 'e', "sv") > 0)
    {
        const char* key = nullptr;
        if (sd_bus_message_read(results, "s", &key) <= 0)
            return {};
        if (std::string(key) == "uris" && sd_bus_message_enter_container(results, 'v', "as") > 0)
        {
            char** uris = nullptr;
            if (sd_bus_message_read_strv(results, &uris) >= 0 && uris != nullptr)
            {
                if (uris[0] != nullptr)
                    uri = juce::String::fromUTF8(uris[0]);
                for (char** each = uris; *each != nullptr; ++each)
                    std::free(*each);
                std::free(uris);
            }
            sd_bus_message_exit_container(results);
        }
        else if (sd_bus_message_skip(results, "v") < 0)
            return {};
        sd_bus_message_exit_container(results);
    }
    return uri;
}

class BusFileChooser final : public PortalFileChooser, private juce::Timer
{
public:
    BusFileChooser(dbus::Bus bus, Done done)
        : m_bus(std::move(bus)), m_done(std::move(done)), m_token(newToken())
    {
    }

    ~BusFileChooser() override
    {
        *m_alive = false;
        stopTimer();
        watch(0);
        m_call.reset();
        m_response.reset();
        // Leaving the bus closes the portal's dialog with its request.
    }

    // False when the call could not even be sent.
    bool ask(const Request& request)
    {
        sd_bus_slot* slot = nullptr;
        // Answers only to requests of ours; the one asked for is told by
        // its token once the bus has named us. Subscribed before the call,
        // so the answer cannot come first.
        const std::string match = std::string("type='signal',interface='") + kRequest
                                + "',member='Response',path_namespace='" + kRequestPaths + "'";
        if (sd_bus_add_match_async(m_bus.get(), &slot, match.c_str(), &BusFileChooser::responded, nullptr, this) < 0)
            return false;
        m_response.reset(slot);

        dbus::Message call = dbus::newCall(m_bus.get(), kPortal, kPortalPath, kFileChooser, "OpenFile");
        if (call == nullptr
            || sd_bus_message_append(call.get(), "ss", request.parentWindow.toRawUTF8(), request.title.toRawUTF8()) < 0
            || appendOptions(call.get(), request, m_token) < 0)
            return false;
        slot = nullptr;
        if (sd_bus_call_async(m_bus.get(), &slot, call.get(), &BusFileChooser::answered, this, kCallAnswerWaitUs) < 0)
            return false;
        m_call.reset(slot);
        m_asked = std::chrono::steady_clock::now();
        m_failureWindow = request.failureWindow;
        serve();
        return true;
    }

private:
    static int answered(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<BusFileChooser*>(userdata);
        self->m_call.reset();
        const char* handle = nullptr;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "o", &handle) <= 0)
            self->finish(Outcome::unavailable, {});
        else
            self->m_handle = handle;
        return 0;
    }

    static int responded(sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<BusFileChooser*>(userdata);
        if (! self->isOurs(sd_bus_message_get_path(signal)))
            return 0;
        std::uint32_t code = 2;
        if (sd_bus_message_read(signal, "u", &code) <= 0)
            return 0;
        if (code == kChosen)
        {
            const juce::File file = fileOfUri(firstUri(signal));
            self->finish(file != juce::File() ? Outcome::chosen : Outcome::failed, file);
        }
        else
        {
            const bool dialogCouldShow = std::chrono::steady_clock::now() - self->m_asked >= self->m_failureWindow;
            self->finish(code == kCancelled || dialogCouldShow ? Outcome::cancelled : Outcome::failed, {});
        }
        return 0;
    }

    // The portal names the request after our token; an older one answers
    // with a path of its own choosing, which the call's answer holds.
    bool isOurs(const char* path) const
    {
        if (path == nullptr)
            return false;
        if (! m_handle.empty())
            return m_handle == path;
        const char* unique = nullptr;
        return sd_bus_get_unique_name(m_bus.get(), &unique) >= 0
            && std::string(path) == std::string(kRequestPaths) + "/" + senderPart(unique) + "/" + m_token;
    }

    void finish(Outcome outcome, const juce::File& file)
    {
        if (m_finished)
            return;
        m_finished = true;
        // Told after the bus has been served, as the answer may close this;
        // not once this has been closed.
        juce::MessageManager::callAsync([alive = m_alive, done = m_done, outcome, file] {
            if (*alive)
                done(outcome, file);
        });
    }

    // Reads and writes what the bus has, then waits for it again: for its
    // descriptor, or for its next time-out.
    void serve()
    {
        int r = 0;
        while (! m_finished && (r = sd_bus_process(m_bus.get(), nullptr)) > 0)
        {
        }
        if (m_finished)
        {
            stopTimer();
            watch(0);
            return;
        }
        if (r < 0)
        {
            // The bus went: after the call, with the dialog perhaps shown.
            finish(m_handle.empty() && m_call != nullptr ? Outcome::unavailable : Outcome::failed, {});
            stopTimer();
            watch(0);
            return;
        }
        const int events = sd_bus_get_events(m_bus.get());
        watch(events > 0 ? static_cast<short>(events) : static_cast<short>(POLLIN));
        std::uint64_t at = 0;
        if (sd_bus_get_timeout(m_bus.get(), &at) >= 0 && at != UINT64_MAX)
        {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u
                                      + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
            const std::uint64_t leftMs = at > nowUs ? (at - nowUs + 999) / 1000 : 0;
            startTimer(static_cast<int>(std::min<std::uint64_t>(std::max<std::uint64_t>(leftMs, 1), 60'000)));
        }
        else
            stopTimer();
    }

    void timerCallback() override { serve(); }

    // Listens on the bus's descriptor for these events; none: stops.
    void watch(short events)
    {
        if (events == m_watched)
            return;
        if (m_watched != 0)
            juce::LinuxEventLoop::unregisterFdCallback(m_fd);
        m_watched = 0;
        if (events == 0)
            return;
        m_fd = sd_bus_get_fd(m_bus.get());
        if (m_fd < 0)
            return;
        m_watched = events;
        juce::LinuxEventLoop::registerFdCallback(m_fd, [this](int) { serve(); }, events);
    }

    dbus::Bus m_bus;
    Done m_done;
    std::string m_token;
    std::string m_handle;
    Slot m_response;
    std::chrono::steady_clock::time_point m_asked;
    std::chrono::milliseconds m_failureWindow { 0 };
    Slot m_call;
    int m_fd = -1;
    short m_watched = 0;
    bool m_finished = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
}

std::unique_ptr<PortalFileChooser> PortalFileChooser::open(const Request& request, Done done)
{
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0)
        return nullptr;
    auto chooser = std::make_unique<BusFileChooser>(dbus::Bus(opened), std::move(done));
    if (! chooser->ask(request))
        return nullptr;
    return chooser;
}

juce::File fileOfUri(const juce::String& uri)
{
    if (! uri.startsWithIgnoreCase("file://"))
        return {};
    // file:///path or file://localhost/path.
    juce::String rest = uri.substring(7);
    if (! rest.startsWithChar('/'))
    {
        if (! rest.startsWithIgnoreCase("localhost/"))
            return {};
        rest = rest.substring(9);
    }
    // %XX escapes stand for bytes of the UTF-8 name; '+' is itself.
    const std::string escaped = rest.upToFirstOccurrenceOf("?", false, false)
                                    .upToFirstOccurrenceOf("#", false, false)
                                    .toStdString();
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i)
    {
        const auto hex = [&escaped](std::size_t at) { return juce::CharacterFunctions::getHexDigitValue(
                                                          static_cast<juce::juce_wchar>(escaped[at])); };
        if (escaped[i] == '%' && i + 2 < escaped.size() && hex(i + 1) >= 0 && hex(i + 2) >= 0)
        {
            bytes += static_cast<char>(hex(i + 1) * 16 + hex(i + 2));
            i += 2;
        }
        else
            bytes += escaped[i];
    }
    if (bytes.find('\0') != std::string::npos)
        return {};
    const juce::String path = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}
