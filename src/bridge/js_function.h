#pragma once
// The page-function set of a window: the names a page may call through the
// bridge, each bound to a synchronous or an asynchronous handler. A page call
// arrives under its full call name (the function name followed by a six-digit
// call number); replies go back under that full name through the owner window.
//
// Thread: everything here runs on the owner window's thread, except
// PageHost::JsInvoke, which any thread may call.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// The window that hosts a page: the way back to the page.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // Any thread. Calls the page function `name` with one JSON text; off the
  // window's thread the call is queued to it, and dropped if the window is gone.
  virtual void JsInvoke(const std::string& name, const std::string& json) = 0;
};

using SyncHandler = std::function<std::string(std::string)>;
using AsyncHandler = std::function<void(std::string, std::string)>;

// The function name of a full call name: without its last six characters; a
// name shorter than that is taken whole.
[[nodiscard]] std::string functionName(const std::string& callName);

class JsContext {
 public:
  virtual ~JsContext();

  // A later registration of a name replaces the earlier one.
  void addSync(const std::string& name, SyncHandler handler);
  void addAsync(const std::string& name, AsyncHandler handler);

  // The reply of the sync handler; "" when the name is not registered.
  [[nodiscard]] std::string callSync(const std::string& callName, const std::string& args) const;
  // Runs the async handler with the full call name; nothing when not registered.
  void callAsync(const std::string& callName, const std::string& args) const;

 private:
  // Looked up by a view of the call name, without a copy of the name.
  std::map<std::string, SyncHandler, std::less<>> sync_;
  std::map<std::string, AsyncHandler, std::less<>> async_;
};

// The base of every page-function set. Derived sets register their tables in
// their constructors; nothing is registered or removed afterwards.
class JsFunction {
 public:
  explicit JsFunction(PageHost* owner) : owner_(owner) {}
  virtual ~JsFunction() = default;
  JsFunction(const JsFunction&) = delete;
  JsFunction& operator=(const JsFunction&) = delete;

  // The one entry point for page calls: a non-empty sync reply is sent at
  // once, then the async handler (if any) runs. Exceptions pass to the caller.
  void exec(const std::string& callName, const std::string& args);

  [[nodiscard]] PageHost* owner() const { return owner_; }
  [[nodiscard]] JsContext& context() { return context_; }

 protected:
  // Takes ownership of a component made for this set.
  template <class Component>
  Component* addComponent() {
    auto c = std::make_shared<Component>(this);
    components_.push_back(c);
    return c.get();
  }

 private:
  PageHost* owner_;
  JsContext context_;
  std::vector<std::shared_ptr<void>> components_;
};

// A table of member functions of one class, registered into a context.
template <class T>
struct SyncEntry {
  const char* name;
  std::string (T::*fn)(const std::string& args);
};
template <class T>
struct AsyncEntry {
  const char* name;
  void (T::*fn)(const std::string& callName, const std::string& args);
};

template <class T, size_t N>
void registerTable(JsContext& ctx, T* self, const SyncEntry<T> (&table)[N]) {
  for (const auto& e : table) ctx.addSync(e.name, [self, fn = e.fn](std::string args) { return (self->*fn)(args); });
}
template <class T, size_t N>
void registerTable(JsContext& ctx, T* self, const AsyncEntry<T> (&table)[N]) {
  for (const auto& e : table)
    ctx.addAsync(e.name, [self, fn = e.fn](std::string callName, std::string args) { (self->*fn)(callName, args); });
}

// One page call as the hosting window handles it: logged (by name and
// argument length), timed, run through `functions`; an exception thrown
// by a handler is logged and answered with {"status":0,"msg":failureText}.
// Without a set the call is logged and dropped.
void dispatchPageCall(JsFunction* functions, PageHost& host, const std::string& callName, const std::string& args,
                      const std::string& failureText);

// A page call's name as it may appear in a log line: the page chooses it, so
// its secrets are masked and only its start is kept.
[[nodiscard]] std::string loggableName(const std::string& callName);
// A call or reply as it may appear in a log line: the name as above and the
// length of the text, never the text, which may be message content.
[[nodiscard]] std::string loggableCall(const std::string& callName, const std::string& text);

}  // namespace bridge
