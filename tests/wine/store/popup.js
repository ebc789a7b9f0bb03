// The size guide says it ran, both in its own console and to the store's pages of this origin
// (a new window opened without an opener cannot reach the store otherwise).
console.log('store: popup loaded');
try {
  new BroadcastChannel('torvanel-store').postMessage('popup loaded');
} catch (e) {
  console.log('store: popup could not broadcast ' + e);
}
