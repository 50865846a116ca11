// Keeps the page for offline use where a browser allows it: a copy served over http(s) registers its
// service worker (sw.js), which holds the page's own files for the next visit. From file:// the
// page's files are on the computer already, and browsers have no service worker there.
"use strict";

if ((location.protocol === "https:" || location.protocol === "http:") && "serviceWorker" in navigator) {
  // After the load, so that the worker's copying does not compete with the page's own start.
  window.addEventListener("load", () => {
    navigator.serviceWorker.register("sw.js").then(() => {
      document.documentElement.dataset.offline = "registered";
    }, (error) => {
      // The page works as well without it, only not offline.
      document.documentElement.dataset.offline = "refused: " + error;
    });
  });
}
