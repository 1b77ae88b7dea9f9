/*
 * Joins tasks until join_next() yields nothing, including tasks added meanwhile.
 */
#include "late_join_set.hpp"

namespace varnel {

varnel_rt::Task<void> LateJoinSet::join_all() {
  while (true) {
    auto outcome = co_await tasks_.join_next();
    if (!outcome) co_return;
  }
}

}  // namespace varnel
