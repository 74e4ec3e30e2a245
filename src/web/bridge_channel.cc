#include "web/bridge_channel.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include "base/bridge_json.h"
#include "os/glib_ptr.h"
#include "web/bridge_calls.h"
#include "web/page_scripts.h"

namespace vm {
namespace {

constexpr const char* kHandlerName = "velomarkBridge";

// Resolves the page's promise with answer, or with undefined for none.
void replyWith(WebKitScriptMessageReply* reply, JSCContext* js,
               const std::optional<std::string>& answer) {
  JSCValue* value =
      answer ? jsc_value_new_string(js, answer->c_str()) : jsc_value_new_undefined(js);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// A message's reply, as the bridge's protocol gives it.
class EngineReply final : public BridgeReply {
 public:
  EngineReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(static_cast<JSCContext*>(g_object_ref(js))) {}
  ~EngineReply() override { webkit_script_message_reply_unref(reply_); }
  EngineReply(const EngineReply&) = delete;
  EngineReply& operator=(const EngineReply&) = delete;

  void answer(const std::optional<std::string>& answer) override {
    replyWith(reply_, js_.get(), answer);
  }
  void fail(const std::string& message) override {
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> js_;
};

// The string member name of a message object; none for anything else.
std::optional<std::string> stringProperty(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return std::nullopt;
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(member.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

// The number member name of a message object; none for anything else.
std::optional<double> numberProperty(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return std::nullopt;
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_number(member.get())) return std::nullopt;
  return jsc_value_to_double(member.get());
}

// A call is one text; the other messages are objects of a kind.
void handOver(BridgeCalls& calls, JSCValue* message, std::unique_ptr<BridgeReply> reply) {
  if (jsc_value_is_string(message)) {
    GCharPtr text(jsc_value_to_string(message));
    calls.call(text ? text.get() : "", std::move(reply));
    return;
  }
  const std::optional<std::string> kind = stringProperty(message, "kind");
  if (kind == "hello") {
    calls.hello(std::move(reply));
  } else if (kind == "part") {
    calls.part(
        stringProperty(message, "secret"), [message] { return stringProperty(message, "text"); },
        numberProperty(message, "total"), std::move(reply));
  } else if (kind == "call") {
    // A document without a secret names itself.
    calls.refuse(stringProperty(message, "name").value_or(""), stringProperty(message, "address"),
                 std::move(reply));
  } else {
    calls.refuse(std::nullopt, std::nullopt, std::move(reply));
  }
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer calls) {
  handOver(*static_cast<BridgeCalls*>(calls), value,
           std::make_unique<EngineReply>(reply, jsc_value_get_context(value)));
  return TRUE;
}

// The page's statement that defines (verb "bind") or removes ("unbind") the
// function of a name; it does nothing in a page without the bridge.
std::string bridgeStatement(const char* verb, const std::string& name) {
  return std::string("window.__velomarkBridge && window.__velomarkBridge.") + verb + "(" +
         scriptStringLiteral(name) + ");\n";
}

}  // namespace

BridgeChannel::BridgeChannel(WebKitUserContentManager* content, BridgeCalls& calls,
                             std::string pageExtra,
                             std::function<void(const std::string&)> runInPage)
    : content_(content), calls_(calls), pageExtra_(std::move(pageExtra)),
      runInPage_(std::move(runInPage)) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         kWorldName);
  messageHandler_ = g_signal_connect(content_, "script-message-with-reply-received::velomarkBridge",
                   G_CALLBACK(onMessage), &calls_);
  rebuildScripts();
}

BridgeChannel::~BridgeChannel() {
  if (source_) g_source_remove(source_);
  g_signal_handler_disconnect(content_, messageHandler_);
}

// The channel script (bridge_channel.js) runs in the bridge's own world,
// where the page cannot change anything it uses. The page script
// (bridge_page.js) runs in the page's world and takes every built-in it uses
// later before any page script runs, so that a page that replaces them
// (Promise.prototype.then, JSON.parse, Function.prototype.call ...) changes
// nothing of what a call does.
void BridgeChannel::rebuildScripts() {
  std::string page = scripts::kBridgePage + pageExtra_;
  for (const std::string& name : calls_.names()) page += bridgeStatement("bind", name);
  webkit_user_content_manager_remove_all_scripts(content_);
  for (auto [source, world] :
       {std::pair<const char*, const char*>{scripts::kBridgeChannel, kWorldName},
        {page.c_str(), nullptr}}) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, frames, time, world, nullptr, nullptr)
              : webkit_user_script_new(source, frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
}

void BridgeChannel::bound(const std::string& name) { changed(bridgeStatement("bind", name)); }

void BridgeChannel::unbound(const std::string& name) { changed(bridgeStatement("unbind", name)); }

// Each change on its own would send both scripts to the web process again
// and run a script in the page, while that process may still be starting.
void BridgeChannel::changed(const std::string& pageStatement) {
  statements_ += pageStatement;
  if (source_) return;
  source_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) {
        static_cast<BridgeChannel*>(self)->source_ = 0;
        static_cast<BridgeChannel*>(self)->applyChanges();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void BridgeChannel::applyChanges() {
  if (source_) g_source_remove(std::exchange(source_, 0u));
  if (statements_.empty()) return;
  rebuildScripts();
  // The page already shown gets the names too, not only the next one.
  runInPage_(std::exchange(statements_, {}));
}

}  // namespace vm
