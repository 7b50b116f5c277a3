#pragma once
// An HTTP(S) client on libcurl for the runtime: asynchronous, cancellable at
// once (a cancelled or dropped request is aborted), two steps per request
// (the response head, then on demand the body).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sash/result.hpp"
#include "sash/runtime.hpp"

namespace sash::http {

// The name of the library beneath the client, for messages that need to say
// which client failed.
inline constexpr std::string_view client_name = "curl";

struct ClientOptions {
    std::string user_agent;
    std::string accept = "*/*";
    // An in-memory cookie jar of the client's own, shared by its requests.
    bool cookie_store = false;
    // Overall limit per request, from sending until the whole body is read.
    std::optional<std::chrono::milliseconds> timeout;
    // Redirects followed at most. A request that starts over https follows
    // redirects to https addresses only; one that starts over http may go
    // on to http or https.
    long max_redirects = 10;
    // The most bytes a body may hold once read; a longer body ends the
    // request with an error as it arrives, so it never grows beyond this in
    // memory. Nothing means no bound.
    std::optional<std::size_t> max_body_bytes;
    // Extra trust anchors in PEM (tests hand their own authority in); empty
    // means the system's store only.
    std::string extra_ca_file;
};

class Transfer;

// A response whose head has arrived. Dropping it without reading the body
// aborts the transfer; the body is never read then.
class Response {
  public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    long status() const;
    const std::vector<std::pair<std::string, std::string>>& headers() const;

    // Reads the whole body (within the client's overall limit).
    Task<Result<std::string>> body();

  private:
    friend class Client;
    explicit Response(std::shared_ptr<Transfer> transfer);
    std::shared_ptr<Transfer> m_transfer;
};

class Client {
  public:
    static Result<Client> create(ClientOptions options);

    // Sends a GET; yields once the response head has arrived, or an error
    // when the request ended without a response.
    Task<Result<Response>> get(std::string url) const;

  private:
    struct Shared;
    explicit Client(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};

} // namespace sash::http
