// Clicks on links meant for another window go to the URL opener's page
// command. This listens on the window in the bubbling phase, so a click that
// the page, or any earlier script, has already cancelled is left alone.
(function () {
  var OPENED_SCHEMES = ["http:", "https:", "mailto:", "tel:"];

  function firstAnchor(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) {
        return path[i];
      }
    }
    return null;
  }

  function scheme(address) {
    try {
      return new URL(address).protocol;
    } catch (e) {
      return "";
    }
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    var anchor = firstAnchor(event);
    if (!anchor || !anchor.href) {
      return;
    }
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    if (OPENED_SCHEMES.indexOf(scheme(anchor.href)) < 0) {
      return;
    }
    event.preventDefault();
    var messaging = window.__sash_internal;
    if (messaging && typeof messaging.invoke === "function") {
      // A refusal is an answer like any other; it is not the page's error.
      messaging.invoke("plugin:opener|open_url", { url: anchor.href }).catch(function () {});
    }
  });
})();
