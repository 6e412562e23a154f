#pragma once
// Runs a list of items on the worker pool, a bounded number at a time, started
// in list order. The first failure stops the stage: no further item starts, and
// the items still running see their stage token cancelled so they stop where
// they wait. Nothing outlives the call: it returns only after every started item
// has finished, so no file work of a stage can run on after its operation ends.

#include <cstddef>
#include <functional>

#include "core/error.hpp"
#include "core/sync.hpp"
#include "core/tasks.hpp"

namespace orvex {

// One item: its index in the list, and the stage token to observe (cancelled
// when the operation is cancelled or another item has failed).
using FanOutItem = std::function<Status(std::size_t index, const CancelToken& stage)>;
// Called once per finished item, in the order they finish, one call at a time,
// on the thread that ran the item. Keep it short: the next start waits for it.
using FanOutFinished = std::function<void(std::size_t index, const Status& outcome)>;

// Items 0 .. count-1 run on at most `limit` pool jobs (0 counts as 1), each
// taking the next item in index order as it finishes one, so at most `limit`
// items run at once and they start in index order. The stage token is linked to
// `operation`: cancelling the operation cancels it. Once it is cancelled, by the
// operation or by a failure, no item starts any more.
//
// Returns when every started item has finished: the first failure in finish
// order (an item that throws counts as TASK); else CANCELLED when some item
// never started because the operation was cancelled; else success.
Status fan_out(TaskPool& pool, std::size_t count, std::size_t limit, const CancelToken& operation,
               const FanOutItem& item, const FanOutFinished& on_finished = {});

}  // namespace orvex
