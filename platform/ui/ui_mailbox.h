#pragma once

// Messages for one thread: our stand-in for a hidden message-only window. A mailbox belongs to
// the thread that made it (its owner); any thread may post to it, and its messages are delivered
// on the owner thread, in the order posted, whenever that thread pumps:
//  - a source on the GLib default main context pumps when the main loop runs on the owner thread
//    (GTK and Qt hosts run that loop on their UI thread; so do modal GTK dialogs);
//  - the OpenFX layer pumps at the start of the actions in which an effect may change its
//    parameters (see ofx/support_plugin.cpp);
//  - the development host and the tests pump explicitly.
// When the owner thread ends, its mailboxes are destroyed as if destroy() had been called.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vtc::platform {

struct UiMessage {
    std::uint32_t id = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
};

// What a mailbox delivers to. Both calls come on the owner thread only.
class UiMailboxReceiver {
public:
    virtual ~UiMailboxReceiver() = default;
    // One posted message. An exception is dropped by the pump.
    virtual void on_message(const UiMessage& message) = 0;
    // The mailbox is going away: called once, from destroy() or at the owner thread's end;
    // nothing is delivered afterwards.
    virtual void on_destroyed() noexcept = 0;
};

class UiMailbox {
public:
    virtual ~UiMailbox() = default;
    // Queues a message; any thread. False once the mailbox is destroyed, or when the message
    // cannot be queued.
    virtual bool post(const UiMessage& message) noexcept = 0;
    // On the owner thread only (false elsewhere, and when already destroyed): drops the queued
    // messages, calls the receiver's on_destroyed() before returning and lets go of the
    // receiver. A delivery in progress keeps its receiver until it returns.
    virtual bool destroy() noexcept = 0;
};

// Makes a mailbox; the notifier takes one so that tests can hand it a mailbox that misbehaves.
using UiMailboxFactory =
    std::function<std::shared_ptr<UiMailbox>(std::shared_ptr<UiMailboxReceiver> receiver)>;

// A mailbox owned by the calling thread, holding the receiver until it is destroyed; null when
// it cannot be made. Never throws.
std::shared_ptr<UiMailbox> create_ui_mailbox(std::shared_ptr<UiMailboxReceiver> receiver) noexcept;

enum class UiPumpMode {
    always,
    // Delivers nothing while the thread is already inside a delivery: a host action that
    // arrives from inside a callback must not run further callbacks, as a message loop would
    // not dispatch posted messages there either.
    outside_delivery,
};

// Delivers, on the calling thread, the messages that were queued for its mailboxes when the
// call began (those posted meanwhile wait for the next pump); answers how many were delivered.
// Cheap when the thread owns no mailbox. Never throws.
std::size_t pump_ui_thread(UiPumpMode mode = UiPumpMode::always) noexcept;

} // namespace vtc::platform
