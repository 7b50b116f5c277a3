// The page's own alert, confirm and prompt send the dialog facility's
// "message" command instead of opening the web view's modal dialog, and
// answer at once, as a dialog that nobody may show answers: alert with
// nothing, confirm with false, prompt with null. The page is never blocked
// while the command is on its way, and its answer is not waited for.
(function () {
  var messaging = window.__sash_internal;

  function text(args) {
    if (args.length === 0) {
      return "";
    }
    try {
      return String(args[0]);
    } catch (e) {
      return "";
    }
  }

  function send(args) {
    if (!messaging || typeof messaging.invoke !== "function") {
      return;
    }
    try {
      // A refusal is an answer like any other; it is not the page's error.
      messaging.invoke("plugin:dialog|message", { message: text(args) }).catch(function () {});
    } catch (e) {
      // Nothing the page passed may keep the call from answering.
    }
  }

  window.alert = function () {
    send(arguments);
  };
  window.confirm = function () {
    send(arguments);
    return false;
  };
  window.prompt = function () {
    send(arguments);
    return null;
  };
})();
