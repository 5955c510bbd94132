// The unit list without the document: the listed units in their order, whether two answers of
// the lists differ, USB names shared by several units, and what a watch status says.

export const STALE = 'stale:';

export function is_stale(id) {
  return typeof id === 'string' && id.startsWith(STALE);
}

export function usb_id(path) {
  return `usb:${path}`;
}

// The listed units: the virtual unit, then the units on USB in the program's order, then every
// unit the program holds that is not listed yet (simulators, socket units, unplugged units).
// `names`: {virtual, unplugged, product}.
export function units_list(hid_rows, device_rows, names) {
  const rows = device_rows ?? [];
  const by_id = new Map(rows.map((r) => [r.id, r]));
  const out = [];
  const virtual_row = by_id.get('virtual') ?? null;
  out.push({
    id: 'virtual',
    name: virtual_row?.name || names.virtual,
    serial: virtual_row?.serial ?? '',
    hardware: false,
    row: virtual_row,
    unplugged: false,
  });
  const seen = new Set(['virtual']);
  for (const h of hid_rows ?? []) {
    const id = usb_id(h.path);
    if (seen.has(id)) continue;
    seen.add(id);
    const row = by_id.get(id) ?? null;
    out.push({ id, name: row?.name || h.product || names.product, serial: h.serial ?? '', hardware: true, row, unplugged: false });
  }
  for (const row of rows) {
    if (seen.has(row.id)) continue;
    seen.add(row.id);
    const unplugged = is_stale(row.id);
    const base = row.name || (unplugged ? names.product : row.id);
    out.push({
      id: row.id,
      name: unplugged ? `${base} (${names.unplugged})` : base,
      serial: row.serial ?? '',
      hardware: false,
      row,
      unplugged,
    });
  }
  return out;
}

// The listed unit whose device row is selected, else the first (the virtual unit).
export function selected_unit(units) {
  return units.find((u) => u.row?.selected) ?? units[0];
}

export function lists_changed(old_hid, new_hid, old_rows, new_rows) {
  if (old_hid.length !== new_hid.length) return true;
  if (old_hid.some((h, i) => h.path !== new_hid[i].path || h.serial !== new_hid[i].serial)) return true;
  return JSON.stringify(old_rows) !== JSON.stringify(new_rows);
}

// Failed ids stay only while their unit stays on USB.
export function failed_ids_kept(failed, hid_rows) {
  const present = new Set(hid_rows.map((h) => usb_id(h.path)));
  return new Set([...failed].filter((id) => !id.startsWith('usb:') || present.has(id)));
}

// {name, count} when the USB unit with that serial carries a product name that more than one
// unit on USB carries; else null.
export function sharing_usb_name(hid_rows, serial) {
  const own = hid_rows.find((h) => h.serial === serial);
  if (!own?.product) return null;
  const count = hid_rows.filter((h) => h.product === own.product).length;
  return count > 1 ? { name: own.product, count } : null;
}

// The first unit on USB that is neither held by the program nor failed before.
export function new_usb_unit(hid_rows, device_rows, failed) {
  const held = new Set(device_rows.map((r) => r.id));
  const h = hid_rows.find((x) => !held.has(usb_id(x.path)) && !failed.has(usb_id(x.path)));
  return h ? usb_id(h.path) : null;
}

// Units held by the program whose USB path left the bus.
export function units_gone(hid_rows, device_rows) {
  const present = new Set(hid_rows.map((h) => usb_id(h.path)));
  return device_rows.filter((r) => r.id.startsWith('usb:') && !present.has(r.id));
}

// The notices of a watch status, in order: {tone, key, name}; the last one wins on the page.
export function watch_notices(notices) {
  const kinds = {
    kept: ['error', 'device.unplugged.kept'],
    gone: ['info', 'device.unplugged.gone'],
    switched: ['info', 'device.switched'],
    names_broken: ['error', 'device.names.broken'],
  };
  return (notices ?? []).filter((n) => kinds[n.kind]).map((n) => ({ tone: kinds[n.kind][0], key: kinds[n.kind][1], name: n.name || 'ORVANE' }));
}
