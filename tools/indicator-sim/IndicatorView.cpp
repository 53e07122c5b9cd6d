#include "IndicatorView.h"

#include <numeric>

namespace {

// Lines of the live block that redraw() rewrites.
constexpr int kLiveLines = 5;

std::string statusText(IndicatorView::Status status) {
    switch (status) {
    case IndicatorView::Status::Reading:
        return "reading";
    case IndicatorView::Status::Paused:
        return "not reading (SIGUSR2 resumes)";
    case IndicatorView::Status::Closed:
        return "port closed";
    }
    return {};
}

} // namespace

IndicatorView::IndicatorView(Mode mode, std::FILE *out) : m_mode(mode), m_out(out) {}

void IndicatorView::portOpened(const std::string &path) {
    if (m_mode == Mode::Lines) {
        emit("port " + path + "\n");
        return;
    }
    emit("Kvelta indicator simulator on " + path +
         "\n"
         "In Kvelta: open the settings panel, enter " +
         path +
         " as the port, press \"Открыть\", close the panel.\n"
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
    std::string text = statusText(status) + (detail.empty() ? "" : " (" + detail + ")");
    switch (m_mode) {
    case Mode::Lines:
        if (status == Status::Reading)
            emit("resumed\n");
        else if (status == Status::Paused)
            emit("paused\n");
        else
            emit("closed\n");
        break;
    case Mode::Plain:
        emit("Status: " + text + "\n");
        break;
    case Mode::Live:
        redraw();
        break;
    }
}

void IndicatorView::finish() {
    if (m_mode == Mode::Lines)
        return;
    emit("Ended after " +
         std::to_string(std::accumulate(m_counts.begin(), m_counts.end(), std::uint64_t{0})) +
         " messages and " + std::to_string(m_malformedBytes) + " malformed bytes.\n");
}

bool IndicatorView::ok() const {
    return !std::ferror(m_out);
}

std::uint64_t IndicatorView::messageCount() const {
    return std::accumulate(m_counts.begin(), m_counts.end(), std::uint64_t{0});
}

void IndicatorView::redraw() {
    std::string block;
    // Back to the top of the block, then each line is cleared before it is written.
    if (m_drawn)
        block += "\x1b[" + std::to_string(kLiveLines) + "A";
    for (int i = 0; i < 3; ++i) {
        std::string value = m_values[i] ? std::to_string(*m_values[i]) : "-";
        value.resize(5, ' ');
        block += "\x1b[2K  Line " + std::to_string(i + 1) + ": " + value +
                 "messages: " + std::to_string(m_counts[i]) + "\n";
    }
    block += "\x1b[2K  Malformed bytes: " + std::to_string(m_malformedBytes);
    if (m_lastReason)
        block += " (last: " + std::string(describe(*m_lastReason)) + ")";
    block += "\n\x1b[2K  Status: " + statusText(m_status) +
             (m_statusDetail.empty() ? "" : " (" + m_statusDetail + ")") + "\n";
    m_drawn = true;
    emit(block);
}

void IndicatorView::emit(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), m_out);
    // Tests and people both want each change at once, not when a buffer fills.
    std::fflush(m_out);
}
