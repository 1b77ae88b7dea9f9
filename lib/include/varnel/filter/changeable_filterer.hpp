#pragma once
// The replaceable filter of the live configuration. Itself a filterer: each check runs on a
// snapshot of the cell, so a replacement during a check does not affect that check.
#include <memory>
#include <string>

#include "varnel/changeable.hpp"
#include "varnel/filter/filterer.hpp"

namespace varnel {

class ChangeableFilterer final : public Filterer {
 public:
  // Holds a NoopFilterer.
  ChangeableFilterer();
  // A null filterer stands for "no filter": a NoopFilterer, which keeps every event, is held
  // instead (here and in replace), so no check ever calls through a null pointer.
  explicit ChangeableFilterer(std::shared_ptr<const Filterer> filterer);

  void replace(std::shared_ptr<const Filterer> filterer);
  std::shared_ptr<const Filterer> get() const { return filterer_.get(); }

  // ChangeableFilterer { filterer: "()", .. }
  void render(std::string& out) const override;
  varnel_util::Expected<bool, RuntimeError> check_event(
      const varnel_events::Event& event, varnel_events::Priority priority) const override;

 private:
  Changeable<std::shared_ptr<const Filterer>> filterer_;
};

}  // namespace varnel
