// The page's service worker: on install it keeps the page's own files in a cache named by the version
// built and by the page's address, and answers the page's requests for them from there, so that a
// copy served over http(s) opens and works offline on the next visit. It asks for nothing beyond the
// page's own origin and keeps nothing else.
"use strict";

const files = ["./", @KV_SW_FILES@];
const prefix = "kvsavetool " + self.registration.scope + " ";
const cacheName = prefix + "@PROJECT_VERSION@";

self.addEventListener("install", (event) => {
  // Past the browser's HTTP cache, so that a new version keeps new files and not stale ones.
  event.waitUntil(caches.open(cacheName)
    .then((cache) => cache.addAll(files.map((file) => new Request(file, { cache: "reload" }))))
    .then(() => self.skipWaiting()));
});

// A new version drops the files of the versions before it at the same address.
self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith(prefix) && name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin)
    return;
  event.respondWith(caches.open(cacheName)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((kept) => kept || fetch(request)));
});
