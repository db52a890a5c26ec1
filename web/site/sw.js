// Keeps the page's own files so that it opens without a network once it has
// been loaded. Archives never pass through here: they are read from the
// user's files inside the page.
'use strict';
const CACHE = 'korva-page-v1';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'zip.js', 'worker.js', 'korva.js', 'korva.wasm'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

// The network first, so that a new build is taken as soon as it is there;
// the kept copy when there is no network.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(fetch(event.request).then((response) => {
    if (response.ok && new URL(event.request.url).origin === location.origin) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(event.request, copy));
    }
    return response;
  }).catch(() => caches.match(event.request)));
});
