// SPDX-License-Identifier: MIT
#include "IndicatorView.h"

#include <numeric>
#include <utility>

namespace {

// Lines of the live block that redraw() rewrites.
constexpr int kLiveLines = 6;

} // namespace

IndicatorView::IndicatorView(Mode mode, std::FILE *out, std::string link, bool keys)
    : m_mode(mode), m_out(out), m_link(std::move(link)), m_keys(keys) {}

// Updates the port and status in every mode before printing, so a later redraw() or statusText()
// sees the new port. The first call prints the introduction, except in Lines mode; later calls
// count as replugs.
void IndicatorView::portOpened(const std::string &path) {
    m_port = path;
    m_status = Status::Reading;
    m_statusDetail.clear();
    // exchange() returns the old flag while setting it, so first is true on one call per view.
    bool first = !std::exchange(m_introduced, true);
    switch (m_mode) {
    case Mode::Lines:
        emit("port " + path + "\n");
        return;
    case Mode::Plain:
        if (!first) {
            emit("Port: " + path + " (plugged in again)\n");
            return;
        }
        break;
    case Mode::Live:
        if (!first) {
            redraw();
            return;
        }
        break;
    }
    // With a link, the user is told to enter that name, which stays valid when a replug changes
    // the pseudo-terminal's path.
    const std::string &name = m_link.empty() ? path : m_link;
    emit("Kvelta indicator simulator on " + path +
         (m_link.empty() ? "" : " (link " + m_link + ")") +
         "\n"
         "In Kvelta: open the settings panel, enter " +
         name + " as the port, press \"Открыть\", close the panel.\n" +
         (m_keys ? "Keys: u unplugs the device and plugs it in again. " : "") +
         "Ctrl+C ends. See --help for more.\n\n");
    if (m_mode == Mode::Live)
        redraw();
}

void IndicatorView::show(const IndicatorEvent &event) {
    if (event.kind == IndicatorEvent::Kind::Message) {
        m_values[event.line - 1] = event.value;
        ++m_counts[event.line - 1];
    } else {
        m_malformedBytes += event.malformedBytes;
        m_lastReason = event.reason;
    }
    switch (m_mode) {
    case Mode::Lines:
        if (event.kind == IndicatorEvent::Kind::Message)
            emit(std::to_string(event.line) + " " + std::to_string(event.value) + "\n");
        else
            emit("malformed " + std::to_string(event.malformedBytes) + "\n");
        break;
    case Mode::Plain:
        if (event.kind == IndicatorEvent::Kind::Message)
            emit("Line " + std::to_string(event.line) + ": " + std::to_string(event.value) +
                 "  (message " + std::to_string(m_counts[event.line - 1]) + ")\n");
        else
            emit("Malformed: " + std::to_string(event.malformedBytes) + " bytes, " +
                 std::string(describe(event.reason)) + "  (total " +
                 std::to_string(m_malformedBytes) + ")\n");
        break;
    case Mode::Live:
        redraw();
        break;
    }
}

void IndicatorView::setStatus(Status status, const std::string &detail) {
    m_status = status;
    m_statusDetail = detail;
    // Without a port, the live view shows "-" and leaves out the link. Paused keeps the path,
    // since the port is still open.
    if (status == Status::Unplugged || status == Status::Closed)
        m_port.clear();
    switch (m_mode) {
    case Mode::Lines:
        switch (status) {
        case Status::Reading:
            // Reading means a resume here, because portOpened() sets that status itself after a
            // plug-in.
            emit("resumed\n");
            break;
        case Status::Paused:
            emit("paused\n");
            break;
        case Status::Unplugged:
            emit("unplugged\n");
            break;
        case Status::Closed:
            emit("closed\n");
            break;
        }
        break;
    case Mode::Plain:
        emit("Status: " + statusText() + "\n");
        break;
    case Mode::Live:
        redraw();
        break;
    }
}

void IndicatorView::finish() {
    if (m_mode == Mode::Lines)
        return;
    emit("Ended after " + std::to_string(messageCount()) + " messages and " +
         std::to_string(m_malformedBytes) + " malformed bytes.\n");
}

// The stream's error flag is sticky, so a write that failed in emit() still shows here when
// Simulator::run() tests it before its next poll.
bool IndicatorView::ok() const {
    return !std::ferror(m_out);
}

std::uint64_t IndicatorView::messageCount() const {
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    return std::accumulate(m_counts.begin(), m_counts.end(), std::uint64_t{0});
}

std::string IndicatorView::statusText() const {
    // For example, cause "key u" with keys enabled gives "unplugged (key u); u or SIGUSR1 plugs it
    // in again".
    std::string detail = m_statusDetail.empty() ? "" : " (" + m_statusDetail + ")";
    std::string replug = m_keys ? "u or SIGUSR1" : "SIGUSR1";
    switch (m_status) {
    case Status::Reading:
        return "reading";
    case Status::Paused:
        return "not reading; SIGUSR2 resumes";
    case Status::Unplugged:
        return "unplugged" + detail + "; " + replug + " plugs it in again";
    case Status::Closed:
        return "port closed" + detail + "; " + replug + " opens it again";
    }
    return {};
}

// Each call must end exactly kLiveLines newlines: port, three device lines, malformed bytes and
// status make 6. The next call moves up by that number, so a row added or removed here needs the
// constant changed too.
void IndicatorView::redraw() {
    std::string block;
    // Back to the top of the block, then each line is cleared before it is written.
    if (m_drawn)
        block += "\x1b[" + std::to_string(kLiveLines) + "A";
    block += "\x1b[2K  Port: " + (m_port.empty() ? std::string("-") : m_port) +
             (m_link.empty() || m_port.empty() ? "" : " (link " + m_link + ")") + "\n";
    for (int i = 0; i < 3; ++i) {
        std::string value = m_values[i] ? std::to_string(*m_values[i]) : "-";
        // Pads to five columns so the counts stay aligned: "57" gets three spaces, "100" gets two.
        value.resize(5, ' ');
        block += "\x1b[2K  Line " + std::to_string(i + 1) + ": " + value +
                 "messages: " + std::to_string(m_counts[i]) + "\n";
    }
    block += "\x1b[2K  Malformed bytes: " + std::to_string(m_malformedBytes);
    if (m_lastReason)
        block += " (last: " + std::string(describe(*m_lastReason)) + ")";
    // The leading newline ends the malformed row, left open above for the optional reason.
    block += "\n\x1b[2K  Status: " + statusText() + "\n";
    m_drawn = true;
    emit(block);
}

void IndicatorView::emit(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), m_out);
    // Tests and people both want each change at once, not when a buffer fills.
    std::fflush(m_out);
}
