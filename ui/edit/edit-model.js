// The snip editor's document model: what a snip's marks are, where they lie and how they
// change. Pure functions over plain JSON documents; nothing here draws or talks to the
// program, so the module loads in the page and under Node alike.
//
// A document (`SnipDoc`) is kept in source pixels of the frozen screenshot:
//   { v: 1, source: {w, h, scale}, crop: {x, y, w, h}, mask: [[x, y], …] | null,
//     objects: [mark, …] (bottom first), frame: {pad, bg, radius, shadow, fit} | null,
//     nextId, tipDone? }
// Points are [x, y] arrays, rectangles {x, y, w, h}. Functions that change a mark or a
// document change it in place and return it; everything else returns new values.
// `History` keeps undo snapshots; `canUndo()` and `canRedo()` are methods.
//
// The model lives in model/, one module for each concern; this module is its one face.
export {
  familyOf,
  STYLE_DEFAULTS,
  styleValue,
  STROKE,
  MARKER,
  FONT,
  STEP_RADIUS,
  STAMP_SIZE,
  PADDING,
  FIT,
  MIN_BLOCK,
  scaleOf,
  strokeWidth,
  stepRadius,
  stampSize,
  luminance,
  haloFor,
  inkOn,
  PALETTE,
  normaliseHex,
  addRecent,
} from './model/style.js';
export {
  newDoc,
  TEXT_MAX,
  POINTS_MAX,
  MARKS_MAX,
  COORD_REACH,
  checkDoc,
  addObject,
  getObject,
  nextStep,
  removeObjects,
  copyObjects,
  zorder,
} from './model/document.js';
export {
  rotatePoint,
  controlPoint,
  sampleCurve,
  box,
  center,
  hit,
  hitTop,
  inMarquee,
  move,
  resize,
  constrain45,
  snapTargets,
  snapBox,
  clampCrop,
  frameLayout,
  keepInside,
  exportSize,
  fitZoom,
} from './model/geometry.js';
export {
  coverBoxes,
  snapHighlight,
  REDACT_KINDS,
  linesInCrop,
  foundInCrop,
  wordKey,
  wordsIn,
  pickedText,
  pickedBoxes,
  coverMarks,
  needsReading,
} from './model/text.js';
export {
  PAGE_FONT,
  textLook,
  textLayout,
  calloutTail,
  pixelBlock,
  blurRadius,
  pixelBox,
  blockArea,
  blurArea,
  solidify,
  blockAverage,
  blurRGBA,
  spotlightLayer,
  arrowGeometry,
  taperBand,
  starPoints,
  POINTER_SHAPE,
  HAND_PATH,
  STAMP_COLORS,
  lensGeometry,
  ROTATE_GAP,
  markHandles,
} from './model/paint.js';
export {
  TOOLS,
  toolInfo,
  groupOf,
  groupTools,
  toolTitle,
  ASPECTS,
  aspectRatio,
  reshapeCrop,
  dragCrop,
  dragAngle,
  bendAt,
  dragBox,
  tooSmall,
  IMAGE_MAX_BYTES,
  IMAGE_MAX_PIXELS,
  imageSize,
} from './model/tools.js';
export { keyCombo, keyAction } from './model/keys.js';
export { History } from './model/history.js';
