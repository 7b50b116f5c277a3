#include "http/transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "http/curl_options.hpp"
#include "http/engine.hpp"
#include "sash/text.hpp"

namespace sash::http {

namespace {

constexpr std::string_view blanks = " \t\r\n";

// "HTTP/1.1 200 OK" and "HTTP/2 200" alike: the code follows the first blank.
long status_of(std::string_view status_line) {
    const auto blank = status_line.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    std::string_view rest = status_line.substr(blank + 1);
    long code = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    (void)end;
    return error == std::errc() ? code : 0;
}

std::string too_large_text(std::size_t limit) {
    return "the response body is too large: more than " + std::to_string(limit) + " bytes";
}

} // namespace

Transfer::Transfer(std::shared_ptr<const detail::ClientSettings> settings,
                   std::shared_ptr<detail::Engine> engine, std::string url, detail::ProxyChoice proxy)
    : m_settings(std::move(settings)), m_engine(std::move(engine)), m_url(std::move(url)),
      m_proxy(std::move(proxy)) {}

void Transfer::watch_cancellation(const PendingStep& step) {
    auto slot = step.cancellation_slot();
    if (!slot.is_connected())
        return;
    // Any kind of cancellation ends the request: the awaiting task has
    // stopped caring, so the connection is given up at once.
    slot.assign([weak = weak_from_this()](boost::asio::cancellation_type) {
        if (auto self = weak.lock())
            self->cancel();
    });
}

void Transfer::complete(std::optional<PendingStep> step, Result<void> result) {
    if (step)
        std::move(*step).complete(std::move(result));
}

void Transfer::start(PendingStep step) {
    watch_cancellation(step);
    {
        std::lock_guard lock(m_mutex);
        m_head_waiter = std::move(step);
    }
    m_engine->begin(shared_from_this());
}

void Transfer::wait_for_body(PendingStep step) {
    watch_cancellation(step);
    std::unique_lock lock(m_mutex);
    if (m_body_taken || m_body_waiter) {
        lock.unlock();
        complete(std::move(step), make_error("the response body was already read"));
        return;
    }
    if (m_finished || m_abandoned) {
        Result<void> outcome = m_failure ? Result<void>(make_error(*m_failure)) : Result<void>();
        if (m_abandoned && !m_finished)
            outcome = make_error("the request was cancelled");
        lock.unlock();
        complete(std::move(step), std::move(outcome));
        return;
    }
    m_body_waiter = std::move(step);
    m_body_wanted = true;
    lock.unlock();
    m_engine->resume(shared_from_this());
}

void Transfer::cancel() {
    std::optional<PendingStep> head;
    std::optional<PendingStep> body;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_abandoned)
            return;
        m_abandoned = true;
        head = std::exchange(m_head_waiter, std::nullopt);
        body = std::exchange(m_body_waiter, std::nullopt);
    }
    m_engine->abort(shared_from_this());
    complete(std::move(head), make_error("the request was cancelled"));
    complete(std::move(body), make_error("the request was cancelled"));
}

void Transfer::abandon() {
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_abandoned)
            return;
        m_abandoned = true;
    }
    m_engine->abort(shared_from_this());
}

std::string Transfer::take_body() {
    std::lock_guard lock(m_mutex);
    m_body_taken = true;
    return std::move(m_body);
}

bool Transfer::abandoned() const {
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

Result<void> Transfer::prepare(CURLSH* cookie_share) {
    m_easy.reset(detail::curl().easy_init());
    if (!m_easy)
        return make_error("cannot create a libcurl handle");
    CURL* easy = m_easy.get();

    // Every libcurl option, the client's and this request's, is set in
    // curl_options.cpp.
    const detail::RequestOptions request{m_url.c_str(),        &m_proxy,           m_error_buffer.data(),
                                         &Transfer::on_header, &Transfer::on_body, this,
                                         cookie_share};
    const CURLcode code = detail::apply_request_options(easy, *m_settings, request);
    if (code != CURLE_OK)
        return make_error(describe(code));
    return {};
}

std::string Transfer::describe(CURLcode code) const {
    std::string text = detail::curl().easy_strerror(code);
    std::string_view detail =
        trim(std::string_view(m_error_buffer.data(), strnlen(m_error_buffer.data(), m_error_buffer.size())),
             blanks);
    if (!detail.empty() && detail != text) {
        text += ": ";
        text += detail;
    }
    return text;
}

void Transfer::finish(CURLcode code) {
    std::optional<PendingStep> head;
    std::optional<PendingStep> body;
    Result<void> outcome;
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        if (code != CURLE_OK) {
            m_failure =
                m_body_too_large ? too_large_text(*m_settings->options.max_body_bytes) : describe(code);
            outcome = make_error(*m_failure);
        }
        if (!m_head_ready && code == CURLE_OK) {
            // libcurl reports success without a head that looked final: the
            // last head it delivered is the answer.
            detail::curl().easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &m_status);
            m_headers = std::move(m_pending_headers);
            m_head_ready = true;
        }
        head = std::exchange(m_head_waiter, std::nullopt);
        body = std::exchange(m_body_waiter, std::nullopt);
    }
    complete(std::move(head), outcome);
    complete(std::move(body), outcome);
}

void Transfer::fail(std::string error) {
    std::optional<PendingStep> head;
    std::optional<PendingStep> body;
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_failure = error;
        head = std::exchange(m_head_waiter, std::nullopt);
        body = std::exchange(m_body_waiter, std::nullopt);
    }
    complete(std::move(head), make_error(error));
    complete(std::move(body), make_error(std::move(error)));
}

void Transfer::publish_head() {
    m_head_published = true;
    std::optional<PendingStep> head;
    {
        std::lock_guard lock(m_mutex);
        m_status = m_pending_status;
        if (m_status == 0)
            detail::curl().easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &m_status);
        m_headers = std::move(m_pending_headers);
        m_head_ready = true;
        head = std::exchange(m_head_waiter, std::nullopt);
    }
    complete(std::move(head), {});
}

void Transfer::header_line(std::string_view line) {
    // Once the final head is out, later lines are trailers of its body.
    if (m_head_published)
        return;
    if (line.starts_with("HTTP/")) {
        m_pending_status = status_of(line);
        m_pending_headers.clear();
        m_pending_location = false;
        return;
    }
    std::string_view content = trim(line, blanks);
    if (content.empty()) {
        const bool informational = m_pending_status >= 100 && m_pending_status < 200;
        // libcurl follows every 3xx that names a location, or fails the
        // transfer when it may not; either way this head is not the answer.
        const bool followed = m_pending_status >= 300 && m_pending_status < 400 && m_pending_location &&
                              m_settings->options.max_redirects != 0;
        if (!informational && !followed)
            publish_head();
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !m_pending_headers.empty()) {
        m_pending_headers.back().second += ' ';
        m_pending_headers.back().second += content;
        return;
    }
    const auto colon = content.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view name = trim(content.substr(0, colon), blanks);
    std::string_view value = trim(content.substr(colon + 1), blanks);
    if (equals_ignoring_ascii_case(name, "location") && !value.empty())
        m_pending_location = true;
    m_pending_headers.emplace_back(std::string(name), std::string(value));
}

size_t Transfer::body_chunk(const char* data, size_t length) {
    if (!m_head_published)
        publish_head();
    std::lock_guard lock(m_mutex);
    // Until the body is asked for, the transfer waits with the data unread;
    // libcurl hands the same bytes over again once it is resumed.
    if (!m_body_wanted)
        return CURL_WRITEFUNC_PAUSE;
    const std::optional<std::size_t>& limit = m_settings->options.max_body_bytes;
    if (limit && !m_body_reserved) {
        m_body_reserved = true;
        // The buffer is reserved once, for the announced length or else for
        // the whole bound. That costs address space only, as pages become
        // resident when they are written; growing it step by step would
        // hold the old and the new copy at once and leave freed blocks of
        // every size behind in the allocator, which took the peak to twice
        // the bound and more.
        curl_off_t announced = -1;
        detail::curl().easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && static_cast<std::uint64_t>(announced) > *limit)
            return refuse_body();
        m_body.reserve(announced >= 0 ? static_cast<std::size_t>(announced) : *limit);
    }
    if (limit && length > *limit - m_body.size())
        return refuse_body();
    m_body.append(data, length);
    return length;
}

size_t Transfer::refuse_body() {
    // Taking less than offered makes libcurl end the transfer; what was held
    // goes at once rather than with the response.
    m_body_too_large = true;
    m_body = std::string();
    return 0;
}

// libcurl's callbacks: nothing may unwind through them, so any exception
// fails the transfer instead.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
    try {
        static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        return 0;
    }
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
    try {
        return static_cast<Transfer*>(self)->body_chunk(data, size * count);
    } catch (...) {
        return 0;
    }
}

} // namespace sash::http
