// The licence text carried with the page: blocks between lines of 78 "=", each naming one package
// ("kind: name"), its licence ("used: …") and its source, then the licence texts after
// "--- title ---" lines. Parsed into licences with their packages and texts.

const RULE = '='.repeat(78);
// Package kinds whose head ends with the version as its last word.
const VERSIONED_KINDS = ['npm', 'deb'];

const COPYRIGHT_LINE = /^\s*(?:copyright\s*(?:\(c\)|©|\d)|\(c\)\s*\d|©)/i;
const YEAR_PLACEHOLDER = /\[yyyy\]|\{yyyy\}/i;
const TEXT_TITLE = /^--- .+ ---$/;

export function is_copyright_line(line) {
  return COPYRIGHT_LINE.test(line);
}

export function licence_text_parse(text) {
  const blocks = String(text ?? '').split(/\r?\n/);
  const parts = [];
  let current = null;
  for (const line of blocks) {
    if (line === RULE) {
      if (current) parts.push(current);
      current = [];
    } else if (current) current.push(line);
  }
  if (current) parts.push(current);

  const licences = new Map();
  for (const lines of parts) {
    if (lines[0] === '') lines.shift();
    const head = /^([a-z]+): (.*)$/.exec(lines[0] ?? '');
    if (!head) continue;
    const fields = {};
    let i = 1;
    for (; i < lines.length && !TEXT_TITLE.test(lines[i]); i += 1) {
      const field = /^([A-Za-z_-]+): (.*)$/.exec(lines[i]);
      if (field && !(field[1] in fields)) fields[field[1]] = field[2];
    }
    if (!fields.used) continue;
    const pkg = { kind: head[1], name: head[2].trim(), source: fields.source ?? '', copyrights: [] };
    if (!licences.has(fields.used)) licences.set(fields.used, { licence: fields.used, packages: [], texts: [], by_form: new Map() });
    const licence = licences.get(fields.used);
    licence.packages.push(pkg);

    const pieces = [];
    for (; i < lines.length; i += 1) {
      if (TEXT_TITLE.test(lines[i])) pieces.push([]);
      else if (pieces.length) pieces.at(-1).push(lines[i]);
    }
    for (const piece of pieces) {
      const kept = [];
      for (const line of piece) {
        if (is_copyright_line(line) && !YEAR_PLACEHOLDER.test(line)) {
          const c = line.trim();
          if (!pkg.copyrights.includes(c)) pkg.copyrights.push(c);
        } else kept.push(line);
      }
      const body = kept.join('\n').replace(/\n{3,}/g, '\n\n').trim();
      if (!body) continue;
      const form = body.replace(/\s+/g, ' ').toLowerCase();
      let entry = licence.by_form.get(form);
      if (!entry) {
        entry = { text: body, packages: [] };
        licence.by_form.set(form, entry);
        licence.texts.push(entry);
      }
      if (!entry.packages.includes(pkg.name)) entry.packages.push(pkg.name);
    }
  }
  const out = [...licences.values()].map(({ licence, packages, texts }) => ({
    licence,
    packages,
    texts: texts.map((t, k) => [t, k]).sort((a, b) => b[0].packages.length - a[0].packages.length || a[1] - b[1]).map(([t]) => t),
  }));
  return out.sort((a, b) => b.packages.length - a.packages.length || a.licence.localeCompare(b.licence));
}

export function licence_base_name(name, kind) {
  if (VERSIONED_KINDS.includes(kind)) {
    const cut = name.lastIndexOf(' ');
    return cut > 0 ? name.slice(0, cut) : name;
  }
  const m = /\s(?:lucide-static|\d)/.exec(name);
  return m ? name.slice(0, m.index) : name;
}

// The packages of a licence merged by base name: {name, versions, copyrights}, by name.
export function licence_packages_merge(licence) {
  const groups = new Map();
  for (const p of licence.packages) {
    const base = licence_base_name(p.name, p.kind);
    if (!groups.has(base)) groups.set(base, { name: base, versions: [], copyrights: [] });
    const g = groups.get(base);
    const version = p.name.slice(base.length).trim();
    if (version && !g.versions.includes(version)) g.versions.push(version);
    for (const c of p.copyrights) if (!g.copyrights.includes(c)) g.copyrights.push(c);
  }
  return [...groups.values()].sort((a, b) => a.name.localeCompare(b.name));
}

// A copyright line as the table shows it: without "Copyright", "(c)" or "©" in front.
export function copyright_shown(line) {
  return line.replace(/^\s*(?:copyright\b\s*)?(?:\(c\)|©)?\s*/i, '');
}

// The heading of a licence's text after the first: the base names of its packages, the first
// three, and how many more.
export function licence_text_names(packages) {
  const names = [];
  for (const p of packages) {
    const cut = p.lastIndexOf(' ');
    const base = cut > 0 ? p.slice(0, cut) : p;
    if (!names.includes(base)) names.push(base);
  }
  const shown = names.slice(0, 3).join(', ');
  return names.length > 3 ? `${shown} +${names.length - 3}` : shown;
}

// Which licences and rows stay visible for a search text.
export function licence_search_match(name, search) {
  const s = search.trim().toLowerCase();
  return s === '' || name.toLowerCase().includes(s);
}
