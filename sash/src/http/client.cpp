#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/client_shared.hpp"
#include "http/curl_options.hpp"
#include "http/engine.hpp"
#include "http/transfer.hpp"
#include "sash/glib_ptr.hpp"
#include "sash/http.hpp"

namespace sash::http {

namespace {

// The two steps of a transfer as asynchronous operations. Plain function
// objects with the transfer as an argument, rather than capturing lambdas:
// GCC 12 destroys a capturing lambda that is a temporary of a co_await
// expression twice, which releases the transfer once too often.
struct StartTransfer {
    template <class Handler> void operator()(Handler handler, std::shared_ptr<Transfer> transfer) const {
        transfer->start(PendingStep(std::move(handler)));
    }
};

struct AwaitBody {
    template <class Handler> void operator()(Handler handler, std::shared_ptr<Transfer> transfer) const {
        transfer->wait_for_body(PendingStep(std::move(handler)));
    }
};

std::optional<std::string> read_file(const std::string& path) {
    GCharPtr contents;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), out_ptr(contents), &length, nullptr))
        return std::nullopt;
    return std::string(contents.get(), length);
}

// Setting a bundle replaces libcurl's default one, so the extra anchors are
// handed over together with the system's own.
Result<std::string> trust_anchors_with(const std::string& extra_ca_file) {
    std::optional<std::string> extra = read_file(extra_ca_file);
    if (!extra)
        return make_error("cannot read the trust anchors in " + extra_ca_file);
    if (extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return make_error("no PEM certificate in " + extra_ca_file);

    std::string anchors;
    detail::CurlEasyPtr probe(detail::curl().easy_init());
    char* system_bundle = nullptr;
    if (probe && detail::curl().easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
        system_bundle) {
        if (std::optional<std::string> system = read_file(system_bundle))
            anchors = std::move(*system);
    }
    if (!anchors.empty() && anchors.back() != '\n')
        anchors += '\n';
    anchors += *extra;
    return anchors;
}

} // namespace

Client::Shared::~Shared() {
    if (engine)
        engine->shut_down();
}

Result<Client> Client::create(ClientOptions options) {
    if (Result<void> loaded = detail::load_curl(); !loaded)
        return std::move(loaded).take_error();

    auto settings = std::make_shared<detail::ClientSettings>();
    settings->options = std::move(options);
    settings->proxies = detail::ProxySelection::from_environment();

    // A header without a value makes libcurl leave its own Accept out.
    const std::string accept =
        settings->options.accept.empty() ? "Accept:" : "Accept: " + settings->options.accept;
    settings->request_headers.reset(detail::curl().slist_append(nullptr, accept.c_str()));
    if (!settings->request_headers)
        return make_error("cannot build the request headers");

    if (!settings->options.extra_ca_file.empty()) {
        Result<std::string> anchors = trust_anchors_with(settings->options.extra_ca_file);
        if (!anchors)
            return std::move(anchors).take_error();
        settings->trust_anchors = std::move(anchors).value();
    }

    // Every option is tried once on a handle of its own, so that a libcurl
    // that refuses one fails here rather than on every request.
    detail::CurlEasyPtr probe(detail::curl().easy_init());
    if (!probe)
        return make_error("cannot create a libcurl handle");
    if (CURLcode applied = detail::apply_client_options(probe.get(), *settings); applied != CURLE_OK)
        return make_error(std::string("unusable client option: ") + detail::curl().easy_strerror(applied));

    auto engine = detail::Engine::start(settings->options.cookie_store ? detail::CookieStore::InMemory
                                                                       : detail::CookieStore::Off);
    if (!engine)
        return std::move(engine).take_error();
    auto shared = std::make_shared<Shared>();
    shared->settings = std::move(settings);
    shared->engine = std::move(engine).value();
    return Client(std::move(shared));
}

Client::Client(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

Task<Result<Response>> Client::get(std::string url) const {
    // The desktop's proxy setting is asked here, on the calling task, so the
    // engine thread never waits on it.
    detail::ProxyChoice proxy = m_shared->settings->proxies.choose(url);
    auto transfer =
        std::make_shared<Transfer>(m_shared->settings, m_shared->engine, std::move(url), std::move(proxy));
    Result<void> head =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<void>)>(
            StartTransfer{}, boost::asio::use_awaitable, transfer);
    if (!head)
        co_return std::move(head).take_error();
    Response response(std::move(transfer));
    co_return response;
}

Response::Response(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        if (m_transfer)
            m_transfer->abandon();
        m_transfer = std::move(other.m_transfer);
    }
    return *this;
}

Response::~Response() {
    if (m_transfer)
        m_transfer->abandon();
}

long Response::status() const {
    return m_transfer->status();
}

const std::vector<std::pair<std::string, std::string>>& Response::headers() const {
    return m_transfer->headers();
}

Task<Result<std::string>> Response::body() {
    if (!m_transfer)
        co_return make_error("the response was moved away");
    std::shared_ptr<Transfer> transfer = m_transfer;
    Result<void> done =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<void>)>(
            AwaitBody{}, boost::asio::use_awaitable, transfer);
    if (!done)
        co_return std::move(done).take_error();
    co_return transfer->take_body();
}

} // namespace sash::http
