#pragma once
// One libcurl multi handle and the thread that drives it. Every libcurl call
// on the multi handle and on its easy handles happens on that thread, so no
// handle is ever touched by two threads; other threads only queue commands
// and wake the thread up.

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/curl_handles.hpp"
#include "sash/result.hpp"

namespace sash::http {
class Transfer;
}

namespace sash::http::detail {

enum class CookieStore { Off, InMemory };

class Engine {
  public:
    static Result<std::shared_ptr<Engine>> start(CookieStore cookies);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void begin(std::shared_ptr<Transfer> transfer);
    void resume(std::shared_ptr<Transfer> transfer);
    void abort(std::shared_ptr<Transfer> transfer);

    // Ends every transfer still going and waits for the thread to end.
    // Called when the last copy of the client goes away, which never
    // happens on the engine's thread.
    void shut_down();

  private:
    enum class Action { Begin, Resume, Abort };
    struct Command {
        Action action;
        std::shared_ptr<Transfer> transfer;
    };

    Engine() = default;
    void queue(Command command);
    void run();
    void execute(const Command& command);
    void detach(CURL* easy, CURLcode code);
    void drain_finished();
    void close_everything();

    CurlSharePtr m_cookie_share;
    CurlMultiPtr m_multi;

    std::mutex m_mutex;
    std::vector<Command> m_commands;
    bool m_stopping = false;
    std::thread m_thread;

    // The engine thread's own: the transfers attached to the multi handle.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_active;
};

} // namespace sash::http::detail
