#pragma once
// Names the calling thread, as tools like top and ps show it.
#include <cstddef>
#include <string_view>

namespace varnel_util {

// Linux keeps at most this many bytes of a thread's name, and pthread_setname_np refuses a
// longer name (ERANGE) instead of cutting it: the name is cut here.
inline constexpr std::size_t kMaxThreadNameBytes = 15;

// Names the calling thread with the first kMaxThreadNameBytes bytes of `name`. Only a
// diagnostic aid: a failure leaves the inherited name.
void name_current_thread(std::string_view name) noexcept;

}  // namespace varnel_util
