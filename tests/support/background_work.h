// Waiting until the background calls a test set off have all ended and handed their results
// over: the positive event after which "nothing more happened" can be checked.
#pragma once

#include "service/background_threads.h"

#include <QTest>

namespace halvora::test {

// Handles events until every tracked background thread has ended and been deleted, including
// those that the results delivered meanwhile started. False when that took longer than
// timeout_ms.
inline bool background_work_settled(int timeout_ms = 30000) {
    return QTest::qWaitFor([] { return background_threads_gone(); }, timeout_ms);
}

} // namespace halvora::test
