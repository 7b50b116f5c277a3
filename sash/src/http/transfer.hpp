#pragma once
// One request's life, shared between the engine's thread, which drives it
// through libcurl, and the task that awaits its head and then its body.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <curl/curl.h>

#include "http/client_shared.hpp"
#include "http/curl_handles.hpp"
#include "http/proxy_selection.hpp"
#include "sash/result.hpp"

namespace sash::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A task waiting for one step of a transfer: its completion handler, with
// the handler's executor kept from running out of work until it completes.
class PendingStep {
  public:
    template <class Handler>
    explicit PendingStep(Handler handler) : m_impl(std::make_unique<Impl<Handler>>(std::move(handler))) {}

    boost::asio::cancellation_slot cancellation_slot() const { return m_impl->slot(); }

    // Runs the handler later on its own executor, never inline: the caller
    // may be the engine thread or a cancellation in progress.
    void complete(Result<void> result) && {
        std::unique_ptr<Base> impl = std::move(m_impl);
        impl->post(std::move(result));
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual boost::asio::cancellation_slot slot() const = 0;
        virtual void post(Result<void> result) = 0;
    };

    template <class Handler> struct Impl final : Base {
        explicit Impl(Handler h)
            : handler(std::move(h)),
              work(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                       boost::asio::execution::outstanding_work.tracked)) {}

        boost::asio::cancellation_slot slot() const override {
            return boost::asio::get_associated_cancellation_slot(handler);
        }

        void post(Result<void> result) override {
            boost::asio::post(work, [handler = std::move(handler), result = std::move(result)]() mutable {
                // The step is over; a late cancellation must find nothing.
                boost::asio::get_associated_cancellation_slot(handler).clear();
                std::move(handler)(std::move(result));
            });
        }

        Handler handler;
        decltype(boost::asio::prefer(boost::asio::get_associated_executor(std::declval<Handler&>()),
                                     boost::asio::execution::outstanding_work.tracked)) work;
    };

    std::unique_ptr<Base> m_impl;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
  public:
    Transfer(std::shared_ptr<const detail::ClientSettings> settings, std::shared_ptr<detail::Engine> engine,
             std::string url, detail::ProxyChoice proxy);
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The awaiting side; callable from any thread.

    // Sends the request; the handler runs once the final head has arrived or
    // the request has ended without one.
    void start(PendingStep step);
    // Lets the body flow; the handler runs once all of it has arrived or the
    // transfer has failed.
    void wait_for_body(PendingStep step);
    // The response is no longer wanted: the transfer is aborted unread.
    void abandon();

    long status() const { return m_status; }
    const HeaderList& headers() const { return m_headers; }
    std::string take_body();

    // The engine's side; engine thread only.

    Result<void> prepare(CURLSH* cookie_share);
    CURL* easy() const { return m_easy.get(); }
    void release_easy() { m_easy.reset(); }
    bool abandoned() const;
    void finish(CURLcode code);
    // Ends the transfer with this error; callable from any thread once the
    // engine has let go of its handle.
    void fail(std::string error);

  private:
    void watch_cancellation(const PendingStep& step);
    static void complete(std::optional<PendingStep> step, Result<void> result);
    void cancel();
    void publish_head();
    std::string describe(CURLcode code) const;

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    void header_line(std::string_view line);
    size_t body_chunk(const char* data, size_t length);
    // Ends the transfer because its body passed the bound; m_mutex is held.
    size_t refuse_body();

    const std::shared_ptr<const detail::ClientSettings> m_settings;
    const std::shared_ptr<detail::Engine> m_engine;
    const std::string m_url;
    const detail::ProxyChoice m_proxy;

    mutable std::mutex m_mutex;
    bool m_head_ready = false;
    bool m_body_wanted = false;
    bool m_body_taken = false;
    bool m_finished = false;
    bool m_abandoned = false;
    std::optional<std::string> m_failure;
    std::optional<PendingStep> m_head_waiter;
    std::optional<PendingStep> m_body_waiter;
    std::string m_body;
    // Written once, before the head's waiter is released, then only read.
    long m_status = 0;
    HeaderList m_headers;

    // The engine thread's own.
    detail::CurlEasyPtr m_easy;
    std::array<char, CURL_ERROR_SIZE> m_error_buffer{};
    bool m_head_published = false;
    long m_pending_status = 0;
    HeaderList m_pending_headers;
    bool m_pending_location = false;
    // The body passed the client's bound and the transfer was ended for it.
    bool m_body_too_large = false;
    // The body's buffer has been reserved (only with a bound).
    bool m_body_reserved = false;
};

} // namespace sash::http
