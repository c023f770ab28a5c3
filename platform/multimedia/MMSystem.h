// Multimedia services: timer events that call back on the timer service's
// own thread, and MulDiv, the multiply-divide with a 64-bit intermediate.
#pragma once

#include "WinTypes.h"

#include <cstdint>

using DWORD_PTR = std::uintptr_t;
using MMRESULT = UINT;

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;

constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;

// The delays timeSetEvent accepts, in milliseconds.
constexpr UINT TIMER_MIN_DELAY = 1;
constexpr UINT TIMER_MAX_DELAY = 1000000;

// Called on the timer service's thread, never on the caller's: it must do
// no more than hand work to another thread (post a message).
using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                DWORD_PTR dw2);

// Starts a timer event: after uDelay ms the callback runs once
// (TIME_ONESHOT) or every uDelay ms (TIME_PERIODIC), with dwUser as its
// third argument. Periodic ticks are due at start + k x uDelay, whatever
// the callbacks cost; a service that fell behind fires the ticks it missed
// at once, one after the other, unless it fell 100 periods behind, when it
// drops them and goes on from the next deadline. uResolution is
// accepted and ignored (the service is always as fine as it can be).
// Returns the timer's identifier, or 0 when the delay lies outside
// TIMER_MIN_DELAY .. TIMER_MAX_DELAY or no callback is given.
// Any thread may call it.
MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser,
                      UINT fuEvent);

// Starts a periodic timer event whose period is dwScale / dwRate seconds,
// kept exactly: tick k is due at start + k x dwScale / dwRate seconds
// (ticks::DueNanos), so a period that is no whole number of milliseconds
// (a 24 or 29.97 frames-per-second stream) does not drift from the clock.
// Missed ticks are handled as timeSetEvent handles them. Returns the
// timer's identifier (timeKillEvent cancels it), or 0 when dwRate or
// dwScale is 0, no callback is given, or the period rounded to whole
// milliseconds lies outside TIMER_MIN_DELAY .. TIMER_MAX_DELAY.
// Any thread may call it.
MMRESULT timeSetPeriodicEvent(DWORD dwScale, DWORD dwRate, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser);

// Starts a timer event whose ticks are due at times its owner names, one
// at a time, as a movie whose frames each have their own time needs: the
// first tick is due at firstDue, and after each tick none is due until
// timeSetNextDue names the next. Due times are absolute deadlines on
// std::chrono::steady_clock (nanoseconds since its epoch), so the cost of a
// callback or a late wake-up never pushes the later ticks back; a deadline
// already past fires at once. Returns the timer's identifier (timeKillEvent
// cancels it), or 0 when no callback is given. Any thread may call it.
MMRESULT timeSetScheduledEvent(std::int64_t firstDue, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser);

// Names when the next tick of a timer of timeSetScheduledEvent is due (see
// there), replacing a due time named before and not yet reached.
// MMSYSERR_INVALPARAM for an identifier that is not a live scheduled timer.
MMRESULT timeSetNextDue(UINT uTimerID, std::int64_t due);

// The steady clock's time now, in the nanoseconds of the due times above.
std::int64_t timeSteadyNow();

// Cancels a timer event. When its callback is running at that moment on
// the service thread, waits until it has returned, so that after this call
// the callback never runs again for the timer. MMSYSERR_INVALPARAM for an
// identifier that is not a live timer. Called from inside a callback, it
// cancels without waiting for itself.
MMRESULT timeKillEvent(UINT uTimerID);

// number x numerator / denominator with a 64-bit intermediate product,
// rounded to the nearest integer, halves away from zero; -1 when the
// denominator is 0 or the result does not fit 32 bits.
int MulDiv(int number, int numerator, int denominator);
