// Modal confirmations one after the other: a dialog opens only once the one before it closed.
// `open(request, close)` shows a dialog and calls `close(answer)` once; the queue answers each
// request's promise with that answer.
export function make_dialog_queue(open) {
  const waiting = [];
  let shown = false;
  const next = () => {
    if (shown || waiting.length === 0) return;
    const { request, resolve } = waiting.shift();
    shown = true;
    let closed = false;
    open(request, (answer) => {
      if (closed) return;
      closed = true;
      shown = false;
      resolve(answer);
      next();
    });
  };
  return {
    ask(request) {
      return new Promise((resolve) => {
        waiting.push({ request, resolve });
        next();
      });
    },
    shown: () => shown,
    waiting: () => waiting.length,
  };
}

// What a key press does while a dialog is open: Escape cancels; every key stops at the dialog.
export function dialog_key(key) {
  return key === 'Escape' ? 'cancel' : 'stop';
}
