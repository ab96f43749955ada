#pragma once
// One queue per scale address for the whole program. Every thread of the
// centre that talks to a scale (the workers of the equipment list's rows, of
// every editor window, of the wizard, the keyboard, the live weight, the
// connection tests) takes the address's turn around each exchange, so two
// transfers of one scale never run at once: a Get waits for the Send that
// another window (or one already closed) still runs. Turns are given in the
// order they were asked for.
//
// A turn is taken on a worker's thread, never on the window's: taking it may
// wait as long as the transfer before it runs. The waiter is told once what
// it waits for, and may give up (its window closed, the test cancelled)
// without ever having touched the scale. Widget-free.

#include <QString>
#include <cstdint>
#include <functional>

namespace centre {

class ScaleQueue {
  public:
    // The address's turn while it is held; an empty one (gave up, or no
    // address) holds nothing.
    class Turn {
      public:
        Turn() = default;
        ~Turn();
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        bool Held() const { return ticket_ != 0; }
        // The waiter gave up before its turn came: it must not touch the scale.
        bool GaveUp() const { return gaveUp_; }
        // Gives the turn to the next waiter now (the destructor does it otherwise).
        void Release();

      private:
        friend class ScaleQueue;
        QString key_;
        uint64_t ticket_ = 0;
        bool gaveUp_ = false;
    };

    // What a waiter hears while another holds the turn: what that one runs.
    using Told = std::function<void(const QString& busyWith)>;
    // Asked while waiting: true to give up (the turn is then never held).
    using GiveUp = std::function<bool()>;

    // Blocks until the turn of address is the caller's, in the order asked.
    // what names the exchange for other waiters ("Send goods database");
    // told runs once, on the calling thread, when the caller has to wait.
    // An empty address (no scale: a line exchange with the daemon) takes no
    // turn and returns an empty Turn at once; one that gave up says GaveUp().
    static Turn Take(const QString& address, const QString& what, const Told& told = {},
                     const GiveUp& giveUp = {});
    // What a window says while an exchange of its waits for the turn of address,
    // busyWith being what the holder runs (empty when it named nothing).
    static QString WaitingText(const QString& address, const QString& busyWith);
    // Wakes every waiter to ask its GiveUp again (its flag was just set).
    static void Wake();

    // The key the queue is kept under: the address as typed, trimmed, with
    // letters in one case (a serial port's name).
    static QString Key(const QString& address);
    // What holds the address's turn now (empty when nothing does), and how
    // many wait for it. For the windows' texts and for tests.
    static QString BusyWith(const QString& address);
    static int Waiting(const QString& address);
};

}  // namespace centre
