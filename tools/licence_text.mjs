// Builds the licence text the page's Licenses sheet shows: one block per package and licence,
// from the Debian copyright files of the libraries the program links and the licence files of the
// npm packages the page ships. Run by the page build (vite.config.js); also callable alone:
//   node tools/licence_text.mjs > host-licenses.txt
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const RULE = '='.repeat(78);

// The runtime packages behind the libraries the program links (either name of a renamed package).
export const DEBIAN_PACKAGES = [
  'libtomlplusplus3',
  'nlohmann-json3-dev',
  'libhidapi-hidraw0',
  'librtmidi6', 'librtmidi7',
  'libasound2', 'libasound2t64',
  'libcurl4', 'libcurl4t64',
  'libsodium23',
  'zlib1g',
  'libbrotli1',
  'libcpp-httplib0.11', 'libcpp-httplib0.14', 'libcpp-httplib0.18',
  'libcli11-dev',
  'libgtk-3-0', 'libgtk-3-0t64',
  'libwebkit2gtk-4.1-0',
  'libjavascriptcoregtk-4.1-0',
  'libglib2.0-0', 'libglib2.0-0t64',
  'libstdc++6',
  'libgcc-s1',
  'libc6',
];

// The npm packages whose files end up in the built page.
export const NPM_PACKAGES = ['@fontsource-variable/instrument-sans'];

function installed(patterns) {
  let out = '';
  try {
    out = execFileSync('dpkg-query', ['-W', '-f', '${Package}\\t${Version}\\t${Status}\\n', ...patterns], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (failure) {
    out = failure.stdout ?? '';
  }
  const seen = new Set();
  return out
    .split('\n')
    .map((l) => l.split('\t'))
    .filter(([name, , status]) => name && status?.endsWith(' installed') && !seen.has(name) && seen.add(name))
    .map(([name, version]) => ({ name, version }));
}

// Paragraphs of a Debian control-style file: field name -> value (continuation lines joined;
// " ." lines are empty lines).
function paragraphs(text) {
  const out = [];
  for (const chunk of text.replace(/\r\n/g, '\n').split(/\n\s*\n/)) {
    const fields = {};
    let last = null;
    for (const line of chunk.split('\n')) {
      if (/^\s/.test(line) && last) {
        const t = line.trim();
        fields[last] += `\n${t === '.' ? '' : line.replace(/^ /, '')}`;
      } else {
        const m = /^([A-Za-z-]+):\s?(.*)$/.exec(line);
        if (!m) continue;
        last = m[1].toLowerCase();
        fields[last] = m[2];
      }
    }
    if (Object.keys(fields).length) out.push(fields);
  }
  return out;
}

function copyright_lines(field) {
  return field
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
    .map((l) => (/^(copyright|\(c\)|©)/i.test(l) ? l : `Copyright (c) ${l}`));
}

function common_licence(name) {
  const path = join('/usr/share/common-licenses', name.replace(/\+$/, ''));
  return existsSync(path) ? readFileSync(path, 'utf8') : null;
}

function block(kind, name, used, source, pieces) {
  const lines = [RULE, `${kind}: ${name}`, `used: ${used}`, `source: ${source}`, ''];
  for (const [title, text] of pieces) lines.push(`--- ${title} ---`, text.trimEnd(), '');
  return lines.join('\n');
}

function debian_blocks({ name, version }) {
  const path = `/usr/share/doc/${name}/copyright`;
  if (!existsSync(path)) return [];
  const text = readFileSync(path, 'utf8');
  const head = `${name} ${version}`;
  if (!/^Format:/i.test(text)) return [block('deb', head, 'Other', `Debian package ${name}`, [['Copyright', text]])];
  const paras = paragraphs(text);
  const source = paras[0]?.source?.split('\n')[0] || `Debian package ${name}`;
  const standalone = new Map(paras.filter((p) => p.license && !p.files).map((p) => {
    const [short, ...rest] = p.license.split('\n');
    return [short.trim(), rest.join('\n')];
  }));
  const by_licence = new Map();
  for (const p of paras.filter((q) => q.files && q.license)) {
    const [short, ...rest] = p.license.split('\n');
    const used = short.trim();
    if (!by_licence.has(used)) by_licence.set(used, { copyrights: [], text: '' });
    const entry = by_licence.get(used);
    for (const c of copyright_lines(p.copyright ?? '')) if (!entry.copyrights.includes(c)) entry.copyrights.push(c);
    if (!entry.text && rest.join('\n').trim()) entry.text = rest.join('\n');
  }
  return [...by_licence].map(([used, { copyrights, text: inline }]) => {
    const body = inline || standalone.get(used) || common_licence(used) || '';
    const pieces = [];
    if (copyrights.length) pieces.push(['Copyright', copyrights.join('\n')]);
    if (body.trim()) pieces.push([used, body]);
    return block('deb', head, used, source, pieces);
  });
}

function npm_block(dir, name) {
  const root = join(dir, 'node_modules', name);
  const manifest = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
  const file = ['LICENSE', 'LICENSE.md', 'LICENSE.txt', 'OFL.txt'].map((f) => join(root, f)).find(existsSync);
  const text = file ? readFileSync(file, 'utf8') : '';
  const source = typeof manifest.repository === 'string' ? manifest.repository : manifest.repository?.url ?? manifest.homepage ?? `https://www.npmjs.com/package/${name}`;
  return block('npm', `${name} ${manifest.version}`, manifest.license ?? 'Other', source, text ? [[manifest.license ?? 'License', text]] : []);
}

export function licence_text_build({ web_dir = fileURLToPath(new URL('../web/', import.meta.url)) } = {}) {
  const parts = [
    'The licences of the software ORVANE Yarro is made of: the libraries the program links (from their',
    'Debian copyright files) and the packages shipped in its page.',
    '',
  ];
  for (const pkg of installed(DEBIAN_PACKAGES)) parts.push(...debian_blocks(pkg));
  for (const name of NPM_PACKAGES) parts.push(npm_block(web_dir, name));
  return `${parts.join('\n')}\n`;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) process.stdout.write(licence_text_build());
