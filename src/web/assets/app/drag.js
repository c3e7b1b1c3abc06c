// Dragging chips between the editor's lists. It is built on pointer events
// rather than the browser's own drag and drop, so that it works alike with
// mouse, pen and finger.
import { $, $$ } from './dom.js';
import { moveDevice } from './editor.js';
import { S } from './state.js';

const DRAG_THRESHOLD_PX = 5;

let drag = null;

function onChipPointerDown(ev) {
  const chip = ev.target.closest('.chip');
  // One drag at a time: a second finger neither takes over nor strands the ghost.
  if (!chip || ev.button !== 0 || !S.editor || drag || !ev.isPrimary) return;
  const box = chip.getBoundingClientRect();
  drag = {
    pointerId: ev.pointerId,
    id: chip.dataset.id,
    chip,
    ghost: null,
    grabX: ev.clientX - box.left,
    grabY: ev.clientY - box.top,
    width: box.width,
    startX: ev.clientX,
    startY: ev.clientY,
    started: false,
  };
}

function onPointerMove(ev) {
  if (!drag || ev.pointerId !== drag.pointerId) return;
  // A mouse released outside the window sends no pointerup.
  if (ev.pointerType === 'mouse' && ev.buttons === 0) {
    endDrag();
    return;
  }
  if (!drag.started) {
    if (Math.hypot(ev.clientX - drag.startX, ev.clientY - drag.startY) < DRAG_THRESHOLD_PX) return;
    beginDrag();
    ev.preventDefault();
  }
  drag.ghost.style.left = `${ev.clientX - drag.grabX}px`;
  drag.ghost.style.top = `${ev.clientY - drag.grabY}px`;
  const over = colUnder(ev.clientX, ev.clientY);
  for (const col of $$('#masterEditor .col')) col.classList.toggle('over', col === over);
}

function beginDrag() {
  drag.started = true;
  drag.chip.classList.add('dragging');
  const ghost = drag.chip.cloneNode(true);
  ghost.classList.remove('dragging');
  ghost.classList.add('ghost');
  ghost.style.width = `${drag.width}px`;
  document.body.append(ghost);
  drag.ghost = ghost;
}

function onPointerUp(ev) {
  if (!drag || ev.pointerId !== drag.pointerId) return;
  const { id, started } = drag;
  endDrag();
  if (!started || !S.editor) return;
  const col = colUnder(ev.clientX, ev.clientY);
  if (col) moveDevice(id, col.dataset.zone, dropPosition(id, ev));
}

export function endDrag() {
  if (!drag) return;
  drag.chip.classList.remove('dragging');
  drag.ghost?.remove();
  for (const col of $$('#masterEditor .col')) col.classList.remove('over');
  drag = null;
}

const colUnder = (x, y) => document.elementFromPoint(x, y)?.closest('.col[data-zone]') ?? null;

// Where a drop at the pointer goes in the bound list: before the chip under
// the pointer when over its upper half, after it when over its lower half,
// and at the end anywhere else. The dragged chip never serves as the mark.
function dropPosition(id, ev) {
  const loads = S.editor.loads;
  const chip = document.elementFromPoint(ev.clientX, ev.clientY)?.closest('#listBound .chip');
  const at = chip && chip.dataset.id !== id ? loads.indexOf(chip.dataset.id) : -1;
  if (at < 0) return loads.length;
  const box = chip.getBoundingClientRect();
  return ev.clientY < box.top + box.height / 2 ? at : at + 1;
}

export function bindDrag() {
  $('#masterEditor .binder').addEventListener('pointerdown', onChipPointerDown);
  document.addEventListener('pointermove', onPointerMove);
  document.addEventListener('pointerup', onPointerUp);
  document.addEventListener('pointercancel', endDrag);
}
