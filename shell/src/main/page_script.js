// Runs at the start of every document in the main window's main frame, ahead
// of the document's own scripts. The web view opens no windows and prints
// nothing, so requests for either become navigations of the window itself:
// an address on the page's own origin loads in place, keeping the session
// cookie and the desktop user agent; any other address, and every print
// request, goes to the sentinel path, which the native navigation filter
// cancels and hands to the default browser. Nothing here writes to the
// console, and every failure falls back quietly.
(function () {
  if (window.__veltoExtPatched) {
    return;
  }
  window.__veltoExtPatched = true;

  var WEB_ADDRESS = /^https?:\/\//i;

  // The address made absolute against the page; the URL parser's
  // serialisation always writes the scheme in lower case.
  function abs(u) {
    try {
      return new URL(String(u), location.href).href;
    } catch (e) {
      return u ? String(u) : "";
    }
  }

  function sameOrigin(u) {
    try {
      return new URL(u).origin === location.origin;
    } catch (e) {
      return false;
    }
  }

  // encodeURIComponent writes "+" as "%2B" and a blank as "%20", so the native
  // side's form decoding gives back exactly u. It throws for an unpaired
  // surrogate, and then the window stays where it is.
  function openExternal(u) {
    try {
      window.location.href = location.origin + "/__ext_open__?u=" + encodeURIComponent(u);
      return true;
    } catch (e) {
      return false;
    }
  }

  function ext(u) {
    u = abs(u);
    if (!WEB_ADDRESS.test(u)) {
      return false;
    }
    if (sameOrigin(u)) {
      return false;
    }
    return openExternal(u);
  }

  var _open = window.open;

  window.open = function (u) {
    if (u) {
      var a = abs(u);
      if (WEB_ADDRESS.test(a)) {
        if (sameOrigin(a)) {
          window.location.href = a;
        } else {
          openExternal(a);
        }
        return null;
      }
    }
    if (!_open) {
      return null;
    }
    try {
      return _open.apply(window, arguments);
    } catch (e) {
      return null;
    }
  };

  // Printing and saving as PDF work in the default browser, whatever the
  // page's origin; the page's own print function is never called.
  window.print = function () {
    openExternal(location.href);
  };

  // The capture phase on the document sees the click before the page's own
  // listeners can stop it. Propagation is left alone, and modifier keys play
  // no part here.
  document.addEventListener(
    "click",
    function (event) {
      var target = event.target;
      var anchor = target && typeof target.closest === "function" ? target.closest('a[target="_blank"]') : null;
      if (!anchor || !anchor.getAttribute("href")) {
        return;
      }
      var href = abs(anchor.href);
      if (!WEB_ADDRESS.test(href)) {
        return;
      }
      if (sameOrigin(href)) {
        window.location.href = href;
        event.preventDefault();
        return;
      }
      if (ext(href)) {
        event.preventDefault();
      }
    },
    true
  );
})();
