#pragma once
// The sinks through which a backend delivers its results.
//
// Any callable taking the result type converts into a handler:
//   ostrel::EventHandler handler([&](ostrel::EventResult result) { ... });
// Handlers are move-only (so they can own their state) and are moved onto the backend's thread.
#include <concepts>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

#include "ostrel/error.hpp"
#include "ostrel_types/event.hpp"
#include "varnel_util/expected.hpp"

namespace ostrel {

using EventResult = varnel_util::Expected<ostrel_types::Event, Error>;
// An entry found while a poll watcher takes the first snapshot of a watched root.
using ScanEventResult = varnel_util::Expected<std::filesystem::path, Error>;

namespace detail {

// A move-only, type-erased `void(Result)` callable. An empty one discards every result.
template <class Result>
class ResultSink {
 public:
  ResultSink() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ResultSink>) &&
            std::invocable<std::remove_cvref_t<F>&, Result> &&
            std::move_constructible<std::remove_cvref_t<F>>
  ResultSink(F&& callable)
      : callable_(std::make_unique<Model<std::remove_cvref_t<F>>>(std::forward<F>(callable))) {}

  ResultSink(ResultSink&&) noexcept = default;
  ResultSink& operator=(ResultSink&&) noexcept = default;
  ResultSink(const ResultSink&) = delete;
  ResultSink& operator=(const ResultSink&) = delete;

  // Calls the callable once with the result.
  void handle_event(Result result) {
    if (callable_) callable_->call(std::move(result));
  }
  bool is_empty() const noexcept { return !callable_; }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void call(Result result) = 0;
  };
  template <class F>
  struct Model final : Concept {
    template <class G>
    explicit Model(G&& g) : callable(std::forward<G>(g)) {}
    void call(Result result) override { callable(std::move(result)); }
    F callable;
  };
  std::unique_ptr<Concept> callable_;
};

}  // namespace detail

// Receives every event, or every error met while producing events, one at a time in order.
// An empty handler discards the results.
using EventHandler = detail::ResultSink<EventResult>;
// Receives the entries (or errors) of a poll watcher's first scan. An empty one discards them.
using ScanEventHandler = detail::ResultSink<ScanEventResult>;

}  // namespace ostrel
