// Brings drawn markup up to new markup in place: nodes that did not change are
// kept, so the web view repaints only what did. Without a GPU a panel written
// anew with innerHTML is repainted whole, however little of it changed.

/**
 * Makes the children of `el` those of `html`, keeping every node that is
 * already right. An element `renew` accepts in the new markup is put in
 * whole, so that an entry animation of its class plays again.
 */
export function patchChildren(el, html, renew = () => false) {
  const tpl = el.ownerDocument.createElement('template');
  tpl.innerHTML = html;
  sync(el, tpl.content, renew);
}

/** Makes the element `el` the one element of `html`, itself kept if its tag is the same. */
export function patchElement(el, html) {
  const tpl = el.ownerDocument.createElement('template');
  tpl.innerHTML = html;
  const next = tpl.content.firstElementChild;
  if (next) syncNode(el, next, () => false);
}

// A form field is taken whole: its live value and state belong to the node.
const isField = (node) => node.nodeName === 'INPUT' || node.nodeName === 'TEXTAREA' || node.nodeName === 'SELECT';

// Brings the node `o` up to the node `n`: kept where it is already right or of
// the same kind, replaced by `n` otherwise.
function syncNode(o, n, renew) {
  if (n.nodeType === 1 && renew(n)) o.replaceWith(n);
  else if (o.isEqualNode(n)) resetFields(o);
  else if (o.nodeType === 3 && n.nodeType === 3) o.data = n.data;
  else if (o.nodeType === 1 && o.nodeName === n.nodeName && !isField(o)) {
    syncAttributes(o, n);
    sync(o, n, renew);
  } else o.replaceWith(n);
}

function sync(old, fresh, renew) {
  const was = [...old.childNodes];
  const now = [...fresh.childNodes];
  now.forEach((n, i) => {
    if (was[i]) syncNode(was[i], n, renew);
    else old.append(n);
  });
  for (const o of was.slice(now.length)) o.remove();
}

function syncAttributes(o, n) {
  for (const { name } of [...o.attributes]) if (!n.hasAttribute(name)) o.removeAttribute(name);
  for (const { name, value } of n.attributes) if (o.getAttribute(name) !== value) o.setAttribute(name, value);
}

// A kept field shows what its markup says, as a field written anew would:
// what was typed, ticked or chosen in it before is dropped.
function resetFields(node) {
  const fields = isField(node) ? [node] : node.querySelectorAll ? node.querySelectorAll('input, textarea, select') : [];
  for (const f of fields) {
    if (f.nodeName === 'SELECT') {
      for (const o of f.options) if (o.selected !== o.defaultSelected) o.selected = o.defaultSelected;
    } else if (f.type === 'checkbox' || f.type === 'radio') {
      if (f.checked !== f.defaultChecked) f.checked = f.defaultChecked;
    } else if (f.value !== f.defaultValue) f.value = f.defaultValue;
  }
}
