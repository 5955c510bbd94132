// Runs inside the page (headless Chromium from edit.mjs, the window from orvane-window-bench): one
// edit as a user makes it, `rounds` times — the field labelled `label` of key 1's editor set to
// each of `values` in turn — timed from the change to the program's answer drawn and the next
// frame. Answers, per edit, its time and the config_set calls and full redraws it cost.
async ({ rounds, label, values }) => {
  const shell = window.__ORVANE_SHELL__;
  const app = document.getElementById('app');
  const count = { redraws: 0, sets: 0, answered: false };
  // A full redraw puts a new editor in: a new page, or a new view in the editor kept in place.
  const redraws = new MutationObserver((records) => {
    for (const r of records) {
      const added = [...r.addedNodes].filter((n) => n instanceof Element);
      if (r.target.matches?.('.editor') ? added.length > 0 : added.some((n) => n.matches('.editor') || n.querySelector('.editor'))) count.redraws += 1;
    }
  });
  redraws.observe(app, { childList: true, subtree: true });
  const transport = shell.transport;
  shell.transport = async (cmd, ...rest) => {
    if (cmd === 'config_set') count.sets += 1;
    const answer = await transport(cmd, ...rest);
    if (cmd === 'config_set') count.answered = true;
    return answer;
  };
  // Yields without the browser's clamp on nested timers.
  const channel = new MessageChannel();
  const tick = () => new Promise((r) => {
    channel.port1.onmessage = () => r();
    channel.port2.postMessage(0);
  });
  const until = async (test) => {
    for (let i = 0; i < 20000 && !test(); i += 1) await tick();
  };
  const field_of = () => [...document.querySelectorAll('.key-editor input')].find(
    (i) => i.closest('[role="group"]')?.querySelector(':scope > .field-label')?.textContent?.trim() === label,
  );
  try {
    if (!document.querySelector('.key-editor')) {
      document.querySelector('.top-panel [data-control="key:pad:1:1"]')?.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      await until(() => document.querySelector('.key-editor'));
    }
    const out = [];
    for (let i = 0; i < rounds; i += 1) {
      const field = field_of();
      if (!field) throw new Error(`the key editor shows no ${label} field`);
      const value = String(values[i % values.length]);
      Object.assign(count, { redraws: 0, sets: 0, answered: false });
      let drawn_after_answer = 0;
      let seen = 0;
      const t = performance.now();
      field.focus();
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
      field.blur();
      await until(() => {
        if (count.answered && count.redraws > seen) drawn_after_answer += 1;
        seen = count.redraws;
        return drawn_after_answer > 0 && !app.querySelector('.app-shell[aria-busy]') && field_of()?.value === value;
      });
      await new Promise((r) => requestAnimationFrame(() => r()));
      out.push({ ms: performance.now() - t, redraws: count.redraws, sets: count.sets });
      await new Promise((r) => setTimeout(r, 50));
    }
    return out;
  } finally {
    redraws.disconnect();
    shell.transport = transport;
  }
}
