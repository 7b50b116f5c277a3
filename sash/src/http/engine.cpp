/*
 * Drives HTTP transfers on one thread that owns a libcurl multi handle. Other threads call begin,
 * resume or abort; each queues a command under the mutex and wakes the multi handle. The thread's
 * loop takes the whole queue, executes each command, lets multi_perform advance the transfers,
 * detaches finished ones and polls. shut_down sets m_stopping, wakes the thread and joins it. On
 * its way out the loop fails every attached transfer and every queued Begin.
 */
#include "http/engine.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "http/curl_options.hpp"
#include "http/transfer.hpp"

namespace sash::http::detail {

namespace {

// An idle client's thread sleeps until a command wakes it (curl_multi_wakeup
// stays pending until the next poll, so none is lost between the look at the
// queue and the poll); libcurl shortens the wait for its own timers. The
// period only bounds the sleep, it is not needed for correctness.
constexpr int idle_wait_ms = 10 * 60 * 1000;

constexpr const char* closed_text = "the HTTP client was closed";

} // namespace

Result<std::shared_ptr<Engine>> Engine::start(CookieStore cookies) {
    // new is used directly because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<Engine> engine(new Engine());
    engine->m_multi.reset(curl().multi_init());
    if (!engine->m_multi)
        return make_error("cannot create a libcurl multi handle");

    if (cookies == CookieStore::InMemory) {
        engine->m_cookie_share.reset(curl().share_init());
        if (!engine->m_cookie_share)
            return make_error("cannot create a libcurl share handle");
        CURLSHcode shared = apply_cookie_share_options(engine->m_cookie_share.get());
        if (shared != CURLSHE_OK)
            return make_error(std::string("cannot share cookies: ") + curl().share_strerror(shared));
    }

    try {
        // A captured shared_ptr would keep the engine alive from its own thread. The raw pointer
        // stays valid because destruction joins the thread first.
        engine->m_thread = std::thread([raw = engine.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        // The engine is dropped here; its destructor finds no joinable thread, so shut_down only
        // sets the flag and wakes the multi handle.
        return make_error(std::string("cannot start the HTTP engine thread: ") + error.what());
    }
    return engine;
}

Engine::~Engine() {
    shut_down();
}

void Engine::begin(std::shared_ptr<Transfer> transfer) {
    queue({Action::Begin, std::move(transfer)});
}
void Engine::resume(std::shared_ptr<Transfer> transfer) {
    queue({Action::Resume, std::move(transfer)});
}
void Engine::abort(std::shared_ptr<Transfer> transfer) {
    queue({Action::Abort, std::move(transfer)});
}

void Engine::queue(Command command) {
    {
        std::lock_guard lock(m_mutex);
        // After stopping, the command is dropped. Only a Begin is failed, because close_everything
        // already ends every attached transfer.
        if (!m_stopping) {
            m_commands.push_back(std::move(command));
            curl().multi_wakeup(m_multi.get());
            return;
        }
    }
    // A response that outlived its client: nothing will run it any more.
    if (command.action == Action::Begin)
        command.transfer->fail(closed_text);
}

// Runs twice: once from Shared's destructor and again from this destructor. The second time the
// thread is no longer joinable, so it only sets the flag and wakes the multi handle.
void Engine::shut_down() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    if (m_multi)
        curl().multi_wakeup(m_multi.get());
    if (m_thread.joinable())
        m_thread.join();
}

void Engine::run() {
    std::vector<Command> batch;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            // Swapping with the emptied batch takes the whole queue at once and leaves m_commands
            // empty. Commands then run in queue order, outside the lock.
            batch.swap(m_commands);
        }
        for (const Command& command : batch)
            execute(command);
        batch.clear();

        int running = 0;
        curl().multi_perform(m_multi.get(), &running);
        drain_finished();
        // The poll returns early on a wakeup, or when libcurl's timers or sockets need attention.
        curl().multi_poll(m_multi.get(), nullptr, 0, idle_wait_ms, nullptr);
    }

    close_everything();
}

void Engine::close_everything() {
    while (!m_active.empty()) {
        auto first = m_active.begin();
        // Each entry is moved out and erased before its handle is removed and the transfer failed.
        std::shared_ptr<Transfer> transfer = std::move(first->second);
        m_active.erase(first);
        curl().multi_remove_handle(m_multi.get(), transfer->easy());
        transfer->release_easy();
        transfer->fail(closed_text);
    }
    std::vector<Command> left;
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_commands);
    }
    // Queued Resume and Abort commands need nothing more, since every attached transfer was failed
    // above.
    for (const Command& command : left)
        if (command.action == Action::Begin)
            command.transfer->fail(closed_text);
}

void Engine::execute(const Command& command) {
    Transfer& transfer = *command.transfer;
    switch (command.action) {
    case Action::Begin: {
        // A transfer abandoned before the thread reached it is never attached.
        if (transfer.abandoned())
            return;
        if (Result<void> prepared = transfer.prepare(m_cookie_share.get()); !prepared) {
            transfer.release_easy();
            transfer.fail(prepared.error());
            return;
        }
        if (CURLMcode added = curl().multi_add_handle(m_multi.get(), transfer.easy()); added != CURLM_OK) {
            transfer.release_easy();
            transfer.fail(std::string("cannot start the request: ") + curl().multi_strerror(added));
            return;
        }
        // The map is keyed by the easy handle because finished messages name only the handle.
        m_active.emplace(transfer.easy(), command.transfer);
        return;
    }
    case Action::Resume: {
        CURL* easy = transfer.easy();
        // A transfer that has finished or was aborted is gone from m_active, so a late Resume or
        // Abort does nothing.
        if (!easy || !m_active.contains(easy))
            return;
        // A refused resume ends the transfer with that code, as if libcurl had finished it.
        if (CURLcode resumed = curl().easy_pause(easy, CURLPAUSE_CONT); resumed != CURLE_OK)
            detach(easy, resumed);
        return;
    }
    case Action::Abort: {
        CURL* easy = transfer.easy();
        if (!easy || !m_active.contains(easy))
            return;
        // Removing an unfinished transfer closes its connection at once; the
        // server sees the request go away and no more of the body is read.
        curl().multi_remove_handle(m_multi.get(), easy);
        // The shared_ptr keeps the transfer alive through release_easy. An abort reports neither
        // finish nor fail.
        auto kept = std::move(m_active.at(easy));
        m_active.erase(easy);
        kept->release_easy();
        return;
    }
    }
}

void Engine::drain_finished() {
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(m_multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE)
            detach(message->easy_handle, message->data.result);
    }
}

// Moving the pointer out before erasing keeps the transfer alive through finish and release_easy.
// finish runs while the transfer still holds its handle.
void Engine::detach(CURL* easy, CURLcode code) {
    auto found = m_active.find(easy);
    if (found == m_active.end())
        return;
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    m_active.erase(found);
    curl().multi_remove_handle(m_multi.get(), easy);
    transfer->finish(code);
    transfer->release_easy();
}

} // namespace sash::http::detail
