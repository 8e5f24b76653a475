// A non-owning reference to a callable, for a parameter that is called and never kept: it holds
// two pointers, cannot allocate, and must not outlive the callable it was made from.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace quorvane {

template <typename Signature>
class FunctionRef;

template <typename Result, typename... Args>
class FunctionRef<Result(Args...)> {
 public:
  // A plain function.
  FunctionRef(Result (*function)(Args...)) noexcept  // NOLINT(google-explicit-constructor)
      : callable_{.function = function}, invoke_(&invokeFunction) {}

  // A lambda or any other callable object, which must outlive this reference.
  template <typename Callable,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<Callable>, FunctionRef> &&
                                        !std::is_function_v<std::remove_reference_t<Callable>> &&
                                        std::is_invocable_r_v<Result, Callable&, Args...>>>
  FunctionRef(Callable&& callable) noexcept  // NOLINT(google-explicit-constructor)
      : callable_{.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)))},
        invoke_(&invokeObject<std::remove_reference_t<Callable>>) {}

  Result operator()(Args... args) const { return invoke_(callable_, std::forward<Args>(args)...); }

 private:
  union Callable {
    void* object;
    Result (*function)(Args...);
  };

  static Result invokeFunction(Callable callable, Args... args) {
    return callable.function(std::forward<Args>(args)...);
  }

  template <typename Object>
  static Result invokeObject(Callable callable, Args... args) {
    return (*static_cast<Object*>(callable.object))(std::forward<Args>(args)...);
  }

  Callable callable_;
  Result (*invoke_)(Callable, Args...);
};

}  // namespace quorvane
