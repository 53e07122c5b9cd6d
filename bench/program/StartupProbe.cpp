// SPDX-License-Identifier: MIT
// Start-up time of a windowed program, seen from the X server: from the exec to the first
// mapped top-level window with the given title, and to the first drawing into it.
//
//   startup_probe TITLE COMMAND [ARG...]
//
// Prints the two times in milliseconds on one line, "MAP PAINT CPU", CPU being the processor
// time the program had used (all its threads) when its first drawing arrived: on a busy machine
// the wall-clock times wait for other work, its CPU time does not. Then it closes the window as a
// window manager would (WM_DELETE_WINDOW), so the program ends its own way and leaves nothing
// behind for the next start (a killed program would leave its port's lock file). Meant for a
// display of its own without a window manager, where a top-level window is a child of the root:
// every window created there gets a damage record as it is created, so no drawing can slip by
// between its mapping and the watch.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(30);

std::string windowTitle(xcb_connection_t *connection, xcb_window_t window) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return {};
    const std::string title(static_cast<const char *>(xcb_get_property_value(reply)),
                            size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    return title;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return result;
}

void askToClose(xcb_connection_t *connection, xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

// Run time of all threads of a process in milliseconds, as the scheduler counts it.
double cpuMs(pid_t process) {
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    double ns = 0;
    if (DIR *dir = ::opendir(tasks.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            if (FILE *file =
                    std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
                unsigned long long run = 0;
                if (std::fscanf(file, "%llu", &run) == 1)
                    ns += double(run);
                std::fclose(file);
            }
        }
        ::closedir(dir);
    }
    return ns / 1e6;
}

// Waits for the child to end by itself within the bound; ends it otherwise.
void reap(pid_t child) {
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return;
        ::usleep(10'000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_probe TITLE COMMAND [ARG...]\n");
        return 2;
    }
    const std::string title = argv[1];
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "startup_probe: no X display\n");
        return 1;
    }
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        std::fprintf(stderr, "startup_probe: the X server has no DAMAGE extension\n");
        return 1;
    }
    std::free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1),
                                             nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so the server selects the events before the program can create its window.
    if (xcb_generic_error_t *error = xcb_request_check(
            connection,
            xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask))) {
        std::fprintf(stderr, "startup_probe: cannot watch the root window\n");
        std::free(error);
        return 1;
    }

    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror("startup_probe: exec");
        ::_exit(127);
    }

    std::map<xcb_window_t, xcb_damage_damage_t> watched;
    xcb_window_t target = XCB_NONE;
    double mapMs = -1;
    double paintMs = -1;
    double paintCpuMs = -1;
    const int fd = xcb_get_file_descriptor(connection);
    while (paintMs < 0 && Clock::now() - start < kBound) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                break;
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, 100);
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            if (!created->override_redirect) {
                const xcb_damage_damage_t record = xcb_generate_id(connection);
                xcb_damage_create(connection, record, created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                watched[created->window] = record;
                xcb_flush(connection);
            }
        } else if (type == XCB_MAP_NOTIFY && target == XCB_NONE) {
            const auto *mapped = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (watched.count(mapped->window) != 0 &&
                windowTitle(connection, mapped->window) == title) {
                target = mapped->window;
                mapMs = msSince(start);
            }
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY && target != XCB_NONE) {
            const auto *drawn = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            if (drawn->drawable == target) {
                paintMs = msSince(start);
                paintCpuMs = cpuMs(child);
            }
        }
        std::free(event);
    }

    if (target != XCB_NONE)
        askToClose(connection, target);
    else
        ::kill(child, SIGTERM);
    reap(child);
    xcb_disconnect(connection);
    if (paintMs < 0) {
        std::fprintf(stderr, "startup_probe: no window \"%s\" painted within %lld s\n",
                     title.c_str(), static_cast<long long>(kBound.count()));
        return 1;
    }
    std::printf("%.1f %.1f %.1f\n", mapMs, paintMs, paintCpuMs);
    return 0;
}
