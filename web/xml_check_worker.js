// The well-formedness check's worker: answers each { id, text } with { id, fault } (see checkXml), so
// that checking the largest text keeps the page's main thread free.
import { checkXml } from "./xml_check.js";

self.onmessage = (event) => self.postMessage({ id: event.data.id, fault: checkXml(event.data.text) });
