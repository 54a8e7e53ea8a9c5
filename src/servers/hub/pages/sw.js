self.addEventListener('install', (e) => {
  e.waitUntil(caches.open('halvorn-v1'));
  self.skipWaiting();
});
self.addEventListener('fetch', (e) => {
  if (e.request.method !== 'GET') return;
  e.respondWith(fetch(e.request).catch(() => caches.match(e.request)));
});
