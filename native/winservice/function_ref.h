// FunctionRef: a callable passed down for the length of one call (a scan's
// "for each line", a wait's "on each change"), in place of std::function,
// which would bring its allocating, type-erasing machinery into the
// programs. It refers to the caller's callable and owns nothing, so it must
// not be kept beyond the call it is passed to.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace vyx {

template <class Signature> class FunctionRef;

template <class Result, class... Args> class FunctionRef<Result(Args...)> {
  public:
    template <class Callable>
    requires(!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
             std::is_invocable_r_v<Result, Callable&, Args...>)
        FunctionRef(Callable&& callable) // NOLINT: converts from any callable, as std::function does
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          call_([](void* object, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable>*>(object))(std::forward<Args>(args)...);
          }) {}

    Result operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

  private:
    void* object_;
    Result (*call_)(void*, Args...);
};

} // namespace vyx
